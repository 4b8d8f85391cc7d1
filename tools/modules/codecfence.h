// The fence round every call of a module (codectable.h, pdftable.h): no
// exception leaves a module, so each call, and each row source or sink a
// module hands out, turns one into a message.  Included by the modules'
// sources alone; with hidden visibility, each module has its own copy.
#ifndef QEL_TOOLS_CODECFENCE_H
#define QEL_TOOLS_CODECFENCE_H

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "raster/raster.h"

namespace raster::codecs {

// Runs body; an exception becomes a message in *error and the result
// failed.  Storing the message may itself fail for want of memory, and
// then the caller has the failure without words.
template <class Result, class Body> Result Fenced(std::string *error, Result failed, Body body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        try {
            *error = "out of memory";
        } catch (...) {
        }
    } catch (const std::exception &e) {
        try {
            *error = e.what();
        } catch (...) {
        }
    } catch (...) {
        try {
            *error = "unexpected failure";
        } catch (...) {
        }
    }
    return failed;
}

// A row source of the module whose calls cannot throw past it.
class FencedSource final : public RowSource {
public:
    explicit FencedSource(std::unique_ptr<RowSource> inner) : inner_(std::move(inner)) {}
    const Info &info() const override { return inner_->info(); }
    bool ReadRow(uint8_t *row) noexcept override
    {
        return Fenced(&failure_, false, [&] { return inner_->ReadRow(row); }) || Failed();
    }
    uint32_t rowsRead() const override { return inner_->rowsRead(); }
    const std::string &error() const override { return failed_ ? failure_ : inner_->error(); }
    RowSource &inner() { return *inner_; }

private:
    // Whether the inner source failed by itself (its own error() says why)
    // or by an exception (failure_ does).
    bool Failed() noexcept
    {
        failed_ = !failure_.empty();
        return false;
    }
    std::unique_ptr<RowSource> inner_;
    std::string failure_;
    bool failed_ = false;
};

class FencedSink final : public RowSink {
public:
    explicit FencedSink(std::unique_ptr<RowSink> inner) : inner_(std::move(inner)) {}
    bool WriteRow(const uint8_t *row) noexcept override
    {
        return Fenced(&failure_, false, [&] { return inner_->WriteRow(row); }) || Failed();
    }
    bool Finish() noexcept override
    {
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

inline RowSource *Fence(std::unique_ptr<RowSource> source)
{
    return source ? new FencedSource(std::move(source)) : nullptr;
}

inline RowSink *Fence(std::unique_ptr<RowSink> sink)
{
    return sink ? new FencedSink(std::move(sink)) : nullptr;
}

} // namespace raster::codecs

#endif
