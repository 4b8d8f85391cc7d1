// The fence round every call of a module (codectable.h, pdftable.h,
// ocrtable.h): no exception leaves a module, so each call, and each row
// source or sink a module hands out, turns one into a message; and the
// macros that make a module's fenced functions and its table from its list
// of rows (moduleseam.h).  Included by the modules' sources alone; with
// hidden visibility, each module has its own copy.
#ifndef QEL_TOOLS_CODECFENCE_H
#define QEL_TOOLS_CODECFENCE_H

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "modules/moduleseam.h"
#include "raster/raster.h"

namespace raster::codecs {

// Puts the exception being handled into *error (none when error is null).
// Storing the message may itself fail for want of memory, and then the
// caller has the failure without words.
inline void DescribeFailure(std::string *error) noexcept
{
    try {
        // Throws the current exception again so that the clauses below can sort it by type. This
        // needs an exception in flight: called outside a catch handler, it would end the process.
        throw;
    } catch (const std::bad_alloc &) {
        // Assigning the text can throw too. As the function is noexcept, letting that out would
        // end the process, so it is swallowed here and in the two clauses below.
        try {
            if (error != nullptr)
                *error = "out of memory";
        } catch (...) {
        }
    } catch (const std::exception &e) {
        // Must stay after the bad_alloc clause, since bad_alloc derives from std::exception and
        // would be caught here first. The text is copied while the exception still exists.
        try {
            if (error != nullptr)
                *error = e.what();
        } catch (...) {
        }
    } catch (...) {
        // Reached by thrown values outside std::exception, such as an int, which carry no text to
        // copy.
        try {
            if (error != nullptr)
                *error = "unexpected failure";
        } catch (...) {
        }
    }
}

// Runs body; an exception becomes a message in *error and the result
// failed().  Result may be void.
template <class Result, class Failed, class Body> Result Guarded(std::string *error, Failed failed, Body body) noexcept
{
    // Returning the call's value directly also works when Result is void, as long as body and
    // failed return void as well.
    try {
        return body();
    } catch (...) {
        // Has to be called inside this handler, because DescribeFailure rethrows the exception
        // being handled.
        DescribeFailure(error);
    }
    // Runs only after an exception, once the handler is over. It is outside the try, so a throw
    // from failed would end the process.
    return failed();
}

// The same with a failed value.
template <class Result, class Body> Result Fenced(std::string *error, Result failed, Body body) noexcept
{
    // Result is named because Guarded cannot deduce it from its arguments; Fenced itself deduces
    // it from failed, bool for a plain false. Capturing by reference is enough, since the lambda
    // is used before Fenced returns.
    return Guarded<Result>(
        error, [&] { return failed; }, body);
}

// A row source of the module whose calls cannot throw past it.
class FencedSource final : public RowSource {
public:
    // Takes ownership. inner must not be null, as the methods use it unchecked; Fence makes that
    // check.
    explicit FencedSource(std::unique_ptr<RowSource> inner) : inner_(std::move(inner)) {}
    const Info &info() const override { return inner_->info(); }
    bool ReadRow(uint8_t *row) noexcept override
    {
        // A true result skips Failed. On false, Failed notes where the reason lies and returns
        // false in turn. If the inner source throws "bad strip", failure_ holds that text, failed_
        // turns true and error() returns it; if it merely returns false, failure_ stays empty and
        // error() asks the inner source.
        return Fenced(&failure_, false, [&] { return inner_->ReadRow(row); }) || Failed();
    }
    uint32_t rowsRead() const override { return inner_->rowsRead(); }
    const std::string &error() const override { return failed_ ? failure_ : inner_->error(); }
    // Lends the wrapped source, which this object still owns. Calls made through the reference
    // bypass the fence.
    RowSource &inner() { return *inner_; }

private:
    // Whether the inner source failed by itself (its own error() says why)
    // or by an exception (failure_ does).
    bool Failed() noexcept
    {
        // Only DescribeFailure writes to failure_, so text in it means that an exception was
        // caught.
        failed_ = !failure_.empty();
        return false;
    }
    std::unique_ptr<RowSource> inner_;
    std::string failure_;
    bool failed_ = false;
};

// The writing counterpart of FencedSource, with the same way of telling a plain failure from an
// exception. WriteRow and Finish share one failure_ and one failed_, so error() serves both.
class FencedSink final : public RowSink {
public:
    explicit FencedSink(std::unique_ptr<RowSink> inner) : inner_(std::move(inner)) {}
    bool WriteRow(const uint8_t *row) noexcept override
    {
        return Fenced(&failure_, false, [&] { return inner_->WriteRow(row); }) || Failed();
    }
    bool Finish() noexcept override
    {
        // Finish is fenced like a row, so an exception at the end of writing also comes back as
        // false with a message.
        return Fenced(&failure_, false, [&] { return inner_->Finish(); }) || Failed();
    }
    const std::string &error() const override { return failed_ ? failure_ : inner_->error(); }

private:
    bool Failed() noexcept
    {
        failed_ = !failure_.empty();
        return false;
    }
    std::unique_ptr<RowSink> inner_;
    std::string failure_;
    bool failed_ = false;
};

// Gives up ownership: the caller gets a plain pointer it must see deleted. A null source stays
// null, so a failure to open is not hidden behind a wrapper. The new can throw, so this belongs
// inside a guarded call, as in Give below.
inline RowSource *Fence(std::unique_ptr<RowSource> source)
{
    return source ? new FencedSource(std::move(source)) : nullptr;
}

inline RowSink *Fence(std::unique_ptr<RowSink> sink)
{
    return sink ? new FencedSink(std::move(sink)) : nullptr;
}

// Lets a method that returns a unique_ptr cross the seam as a plain pointer. The method table
// macros call Give inside Guarded, so an exception from body or from Fence becomes the failed
// value.
template <class Body> RowSource *Across<std::unique_ptr<RowSource>>::Give(Body body)
{
    return Fence(body());
}

// The same for sinks: the Fence overload is picked by the type body returns.
template <class Body> RowSink *Across<std::unique_ptr<RowSink>>::Give(Body body)
{
    return Fence(body());
}

} // namespace raster::codecs

// --- The module's side: a fenced function per row -------------------------------

// The objects behind the handles, at the namespace of the tables.
#define QEL_SEAM_HANDLE_STRUCT(Handle, Class, ...)                                                                     \
    struct Handle {                                                                                                    \
        std::unique_ptr<Class> object;                                                                                 \
    };
// Swallows a row whatever its arguments, for the kinds of row that define no handle of their own.
#define QEL_SEAM_NO_STRUCT(...)
// LIST takes five macros by position: handle, lazy, open, method, call. Only the first two kinds
// name a new handle, so the other three expand to nothing. Use this ahead of
// QEL_SEAM_MODULE_FUNCTIONS, whose functions create and delete the structs.
#define QEL_SEAM_MODULE_HANDLES(LIST)                                                                                  \
    LIST(QEL_SEAM_HANDLE_STRUCT, QEL_SEAM_HANDLE_STRUCT, QEL_SEAM_NO_STRUCT, QEL_SEAM_NO_STRUCT, QEL_SEAM_NO_STRUCT)

// Deleting the handle also destroys the object through its unique_ptr. A null handle is allowed,
// since delete does nothing with it.
#define QEL_SEAM_IMPL_HANDLE(Handle, Class, free)                                                                      \
    void QelSeam_##free(Handle *handle) noexcept                                                                       \
    {                                                                                                                  \
        delete handle;                                                                                                 \
    }
// Defines the free function as well, so such a row must not be listed again as a plain handle. The
// handle is released only when its object exists; if either allocation or the constructor throws,
// made cleans up and the caller gets null with a message.
#define QEL_SEAM_IMPL_LAZY(Handle, Class, free, make)                                                                  \
    QEL_SEAM_IMPL_HANDLE(Handle, Class, free)                                                                          \
    Handle *QelSeam_##make(std::string *error) noexcept                                                                \
    {                                                                                                                  \
        return ::raster::codecs::Guarded<Handle *>(                                                                    \
            error, []() -> Handle * { return nullptr; },                                                               \
            []() -> Handle * {                                                                                         \
                auto made = std::make_unique<Handle>();                                                                \
                made->object = std::make_unique<Class>();                                                              \
                return made.release();                                                                                 \
            });                                                                                                        \
    }
// The body uses the name error, so params must declare a std::string pointer called that. Method
// returns the object or null; on null the handle is freed and null returned, with any message
// being the one Method left. An exception gives null too, with its own text.
#define QEL_SEAM_IMPL_OPEN(field, Handle, Class, Method, params, args)                                                 \
    Handle *QelSeam_##field params noexcept                                                                            \
    {                                                                                                                  \
        return ::raster::codecs::Guarded<Handle *>(                                                                    \
            error, []() -> Handle * { return nullptr; },                                                               \
            [&]() -> Handle * {                                                                                        \
                auto made = std::make_unique<Handle>();                                                                \
                made->object = Class::Method args;                                                                     \
                return made->object ? made.release() : nullptr;                                                        \
            });                                                                                                        \
    }
// Puts self in front of params, with qual for a const handle. Across<Ret> chooses the type carried
// over the seam: a unique_ptr<RowSource> leaves as a RowSource pointer. self and its object must
// not be null. The lambda for failed captures nothing, so that expression cannot use self or the
// parameters. Here error is a macro argument, so a row says where its message goes.
#define QEL_SEAM_IMPL_METHOD(field, Handle, Class, Method, Ret, failed, qual, params, args, error)                     \
    ::raster::codecs::Across<Ret>::type QelSeam_##field QEL_SEAM_PREPEND(Handle qual *self, params) noexcept           \
    {                                                                                                                  \
        using Carried = ::raster::codecs::Across<Ret>::type;                                                           \
        return ::raster::codecs::Guarded<Carried>(                                                                     \
            error, []() -> Carried { return failed; },                                                                 \
            [&]() -> Carried {                                                                                         \
                return ::raster::codecs::Across<Ret>::Give([&]() -> Ret { return self->object->Method args; });        \
            });                                                                                                        \
    }
// Like the method form but without a handle: Function is called directly. params and args bring
// their own parentheses, as they are pasted straight after the names.
#define QEL_SEAM_IMPL_CALL(field, Ret, failed, Function, params, args, error)                                          \
    ::raster::codecs::Across<Ret>::type QelSeam_##field params noexcept                                                \
    {                                                                                                                  \
        using Carried = ::raster::codecs::Across<Ret>::type;                                                           \
        return ::raster::codecs::Guarded<Carried>(                                                                     \
            error, []() -> Carried { return failed; },                                                                 \
            [&]() -> Carried { return ::raster::codecs::Across<Ret>::Give([&]() -> Ret { return Function args; }); }); \
    }
// Expands the same list into function definitions. Their names are QelSeam_ plus the field, so
// field names must not repeat within a namespace.
#define QEL_SEAM_MODULE_FUNCTIONS(LIST)                                                                                \
    LIST(QEL_SEAM_IMPL_HANDLE, QEL_SEAM_IMPL_LAZY, QEL_SEAM_IMPL_OPEN, QEL_SEAM_IMPL_METHOD, QEL_SEAM_IMPL_CALL)

// The table's initialiser: each field its function, by name.
#define QEL_SEAM_INIT_HANDLE(Handle, Class, free) .free = QelSeam_##free,
// One lazy row fills two fields, free and then make. Designated initialisers must follow the order
// of declaration, so the table has to declare them in that order.
#define QEL_SEAM_INIT_LAZY(Handle, Class, free, make) .free = QelSeam_##free, .make = QelSeam_##make,
// Only the field name matters here; the dots take the rest of the row.
#define QEL_SEAM_INIT_OPEN(field, ...) .field = QelSeam_##field,
#define QEL_SEAM_INIT_METHOD(field, ...) .field = QelSeam_##field,
#define QEL_SEAM_INIT_CALL(field, ...) .field = QelSeam_##field,
// Gives the inside of a braced initialiser, a comma after each entry. The functions must be
// declared before it, and the rows must be in the order of the table's fields.
#define QEL_SEAM_MODULE_TABLE(LIST)                                                                                    \
    LIST(QEL_SEAM_INIT_HANDLE, QEL_SEAM_INIT_LAZY, QEL_SEAM_INIT_OPEN, QEL_SEAM_INIT_METHOD, QEL_SEAM_INIT_CALL)

#endif
