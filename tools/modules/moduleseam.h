// The seam between the tool and a module, written once: each module lists
// its functions in one X-macro (codecfunctions.h, pdffunctions.h,
// ocrfunctions.h), and the macros here make of every row the table's
// field, the fenced function of the module that fills it and the
// forwarder the tool links under the raster layer's own name.  Adding a
// function to a module is one row.
//
// A list is a macro of five parameters, one per kind of row, each a macro
// the list calls once per row of that kind:
//
//   HANDLE(Handle, Class, free)
//       Class's objects live in the module behind Handle; the tool's Class
//       holds the handle, made by an OPEN row, and gives it back through
//       the field free when it is destroyed.
//   LAZY(Handle, Class, free, make)
//       The same for a Class the tool constructs itself: the handle is made
//       through the field make on the first call that needs it, so that
//       holding a Class loads nothing.
//   OPEN(field, Handle, Class, Method, (params), (args))
//       The static Class::Method(params) returning std::unique_ptr<Class>;
//       params end with std::string *error.
//   METHOD(field, Handle, Class, Method, Ret, failed, qual, (params), (args), error)
//       Ret Class::Method(params) qual; failed is returned when the call
//       cannot be made or throws; error is the parameter that takes the
//       message, or nullptr for a function without one.
//   CALL(field, Ret, failed, Function, (params), (args), error)
//       A free or static function: Ret Function(params).
//
// What crosses: C++ types, as both sides are built together by the same
// compiler (Across below turns the row sources and sinks into pointers);
// never an exception, as every function of the module catches all and
// reports through error.
#ifndef QEL_TOOLS_MODULESEAM_H
#define QEL_TOOLS_MODULESEAM_H

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "raster/raster.h"

// (a, b) -> a, b; and a first parameter or argument put before a list,
// which may be empty.
#define QEL_SEAM_UNWRAP(...) __VA_ARGS__
#define QEL_SEAM_PREPEND(first, list) QEL_SEAM_PREPEND_X(first, QEL_SEAM_UNWRAP list)
#define QEL_SEAM_PREPEND_X(first, ...) QEL_SEAM_PREPEND_(first, __VA_ARGS__)
#define QEL_SEAM_PREPEND_(first, ...) (first __VA_OPT__(, ) __VA_ARGS__)

namespace raster::codecs {

// How a result crosses a table: row sources and sinks as pointers owned by
// the receiver, everything else as it is.
template <class T> struct Across {
    using type = T;
    template <class Body> static T Give(Body body) { return body(); }
    template <class Body> static T Take(Body body) { return body(); }
};
template <> struct Across<std::unique_ptr<RowSource>> {
    using type = RowSource *;
    template <class Body> static RowSource *Give(Body body);
    template <class Body> static std::unique_ptr<RowSource> Take(Body body)
    {
        return std::unique_ptr<RowSource>(body());
    }
};
template <> struct Across<std::unique_ptr<RowSink>> {
    using type = RowSink *;
    template <class Body> static RowSink *Give(Body body);
    template <class Body> static std::unique_ptr<RowSink> Take(Body body) { return std::unique_ptr<RowSink>(body()); }
};

// The tool's side of an object that lives in a module: the module's
// table, once loaded, and the handle of the object there.  Free is the
// table's field that gives the handle back; Make the one that makes it on
// first use (LAZY), or nullptr.
template <class Module, class Handle, auto Free, auto Make> struct ModuleObject {
    using Table = std::remove_cv_t<std::remove_pointer_t<decltype(Module::table)>>;
    const Table *ops = nullptr;
    Handle *handle = nullptr;
    ModuleObject() = default;
    ModuleObject(const ModuleObject &) = delete;
    ModuleObject &operator=(const ModuleObject &) = delete;
    ~ModuleObject()
    {
        if (handle != nullptr)
            (ops->*Free)(handle);
    }
    // Whether the object is there, made now if this is its first use.
    bool Reach(std::string *error)
    {
        if (handle != nullptr)
            return true;
        if constexpr (!std::is_null_pointer_v<decltype(Make)>) {
            std::string ignored;
            std::string *why = error != nullptr ? error : &ignored;
            const Module *module = Module::Load(why);
            if (module == nullptr)
                return false;
            ops = module->table;
            handle = (ops->*Make)(why);
        }
        return handle != nullptr;
    }
};

// A const method makes nothing: without its object it fails (a writer
// never given a sheet has none).
template <class Class, class Object> bool ReachObject(const Class *, Object &object, std::string *)
{
    return object.handle != nullptr;
}
template <class Class, class Object> bool ReachObject(Class *, Object &object, std::string *error)
{
    return object.Reach(error);
}

} // namespace raster::codecs

// --- The table: one field per row ---------------------------------------------

#define QEL_SEAM_FIELD_HANDLE(Handle, Class, free) void (*free)(Handle * handle) noexcept;
#define QEL_SEAM_FIELD_LAZY(Handle, Class, free, make)                                                                 \
    void (*free)(Handle * handle) noexcept;                                                                            \
    Handle *(*make)(std::string * error) noexcept;
#define QEL_SEAM_FIELD_OPEN(field, Handle, Class, Method, params, args) Handle *(*field)params noexcept;
#define QEL_SEAM_FIELD_METHOD(field, Handle, Class, Method, Ret, failed, qual, params, args, error)                    \
    ::raster::codecs::Across<Ret>::type(*field) QEL_SEAM_PREPEND(Handle qual *self, params) noexcept;
#define QEL_SEAM_FIELD_CALL(field, Ret, failed, Function, params, args, error)                                         \
    ::raster::codecs::Across<Ret>::type(*field) params noexcept;

// The fields of a module's table, in the order of its list.
#define QEL_SEAM_TABLE_FIELDS(LIST)                                                                                    \
    LIST(QEL_SEAM_FIELD_HANDLE, QEL_SEAM_FIELD_LAZY, QEL_SEAM_FIELD_OPEN, QEL_SEAM_FIELD_METHOD, QEL_SEAM_FIELD_CALL)

// The opaque handles, declared for the table.
#define QEL_SEAM_DECLARE_HANDLE(Handle, ...) struct Handle;
#define QEL_SEAM_DECLARE_NONE(...)
#define QEL_SEAM_DECLARE_HANDLES(LIST)                                                                                 \
    LIST(QEL_SEAM_DECLARE_HANDLE, QEL_SEAM_DECLARE_HANDLE, QEL_SEAM_DECLARE_NONE, QEL_SEAM_DECLARE_NONE,               \
         QEL_SEAM_DECLARE_NONE)

// --- The tool's side: the raster layer's functions over the table -------------
//
// Expanded in namespace raster, where SeamModule names the module's record
// (with its static Load) and SeamTable its table.

#define QEL_SEAM_FORWARD_HANDLE(Handle, Class, free)                                                                   \
    struct Class::State                                                                                                \
        : ::raster::codecs::ModuleObject<SeamModule, ::raster::codecs::Handle, &SeamTable::free, nullptr> {};          \
    Class::Class(std::unique_ptr<State> state) : state_(std::move(state)) {}                                           \
    Class::~Class() = default;
#define QEL_SEAM_FORWARD_LAZY(Handle, Class, free, make)                                                               \
    struct Class::State                                                                                                \
        : ::raster::codecs::ModuleObject<SeamModule, ::raster::codecs::Handle, &SeamTable::free, &SeamTable::make> {}; \
    Class::Class() : state_(std::make_unique<State>()) {}                                                              \
    Class::~Class() = default;
#define QEL_SEAM_FORWARD_OPEN(field, Handle, Class, Method, params, args)                                              \
    std::unique_ptr<Class> Class::Method params                                                                        \
    {                                                                                                                  \
        const SeamModule *module = SeamModule::Load(error);                                                            \
        if (module == nullptr)                                                                                         \
            return nullptr;                                                                                            \
        auto state = std::make_unique<State>();                                                                        \
        state->ops = module->table;                                                                                    \
        state->handle = module->table->field args;                                                                     \
        if (state->handle == nullptr)                                                                                  \
            return nullptr;                                                                                            \
        return std::unique_ptr<Class>(new Class(std::move(state)));                                                    \
    }
#define QEL_SEAM_FORWARD_METHOD(field, Handle, Class, Method, Ret, failed, qual, params, args, error)                  \
    Ret Class::Method params qual                                                                                      \
    {                                                                                                                  \
        if (!::raster::codecs::ReachObject(this, *state_, error))                                                      \
            return failed;                                                                                             \
        return ::raster::codecs::Across<Ret>::Take([&]() -> ::raster::codecs::Across<Ret>::type {                      \
            return state_->ops->field QEL_SEAM_PREPEND(state_->handle, args);                                          \
        });                                                                                                            \
    }
#define QEL_SEAM_FORWARD_CALL(field, Ret, failed, Function, params, args, error)                                       \
    Ret Function params                                                                                                \
    {                                                                                                                  \
        const SeamModule *module = SeamModule::Load(error);                                                            \
        if (module == nullptr)                                                                                         \
            return failed;                                                                                             \
        return ::raster::codecs::Across<Ret>::Take(                                                                    \
            [&]() -> ::raster::codecs::Across<Ret>::type { return module->table->field args; });                       \
    }
#define QEL_SEAM_FORWARDERS(LIST)                                                                                      \
    LIST(QEL_SEAM_FORWARD_HANDLE, QEL_SEAM_FORWARD_LAZY, QEL_SEAM_FORWARD_OPEN, QEL_SEAM_FORWARD_METHOD,               \
         QEL_SEAM_FORWARD_CALL)

// Whether a module's record and table are those this tool was built with.
namespace raster::codecs {
template <class Module> bool TablesFit(const Module &module)
{
    using Table = std::remove_cv_t<std::remove_pointer_t<decltype(Module::table)>>;
    return module.size == sizeof(Module) && module.table != nullptr && module.table->size == sizeof(Table);
}
} // namespace raster::codecs

#endif
