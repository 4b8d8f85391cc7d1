// The seam between the tool and its modules, on a module of the test's
// own: one list of rows makes the table, the module's fenced functions and
// the forwarders, and no exception of the module reaches the caller.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "modules/codecfence.h"
#include "modules/moduleseam.h"

namespace raster::codecs {

// What lives in the module: a counter whose calls may throw.
class Counter {
public:
    static std::unique_ptr<Counter> Open(int start, std::string *error)
    {
        if (start < 0) {
            *error = "no negative start";
            return nullptr;
        }
        if (start == 99)
            throw std::bad_alloc();
        auto counter = std::make_unique<Counter>();
        counter->value_ = start;
        return counter;
    }
    int value() const { return value_; }
    void Add(int n)
    {
        if (n == 0)
            throw std::runtime_error("nothing to add");
        value_ += n;
    }
    bool Check(int limit, std::string *error)
    {
        if (value_ > limit)
            throw std::logic_error("over the limit");
        if (value_ == limit)
            *error = "at the limit";
        return value_ < limit;
    }
    std::unique_ptr<RowSource> Rows();

private:
    int value_ = 0;
};

// A row source that throws on its second row.
class ThrowingRows final : public RowSource {
public:
    const Info &info() const override { return info_; }
    bool ReadRow(uint8_t *row) override
    {
        if (rows_++ > 0)
            throw std::runtime_error("row source gave up");
        row[0] = 0x80;
        return true;
    }
    uint32_t rowsRead() const override { return rows_; }
    const std::string &error() const override { return error_; }

private:
    Info info_{1, 2, 0};
    uint32_t rows_ = 0;
    std::string error_;
};

std::unique_ptr<RowSource> Counter::Rows()
{
    return std::make_unique<ThrowingRows>();
}

// A writer made on its first use.
class Tally {
public:
    void Put(int n) { total_ += n; }
    int total() const { return total_; }

private:
    int total_ = 0;
};

int Twice(int n, std::string *error)
{
    if (n > 1000)
        throw std::runtime_error("too large to double");
    *error = "";
    return 2 * n;
}

} // namespace raster::codecs

// clang-format off
#define TEST_FUNCTIONS(HANDLE, LAZY, OPEN, METHOD, CALL)                                                               \
    HANDLE(CounterHandle, Counter, freeCounter)                                                                        \
    OPEN(openCounter, CounterHandle, Counter, Open, (int start, std::string *error), (start, error))                  \
    METHOD(value, CounterHandle, Counter, value, int, -1, const, (), (), nullptr)                                      \
    METHOD(add, CounterHandle, Counter, Add, void, , , (int n), (n), nullptr)                                          \
    METHOD(check, CounterHandle, Counter, Check, bool, false, , (int limit, std::string *error), (limit, error), error) \
    METHOD(rows, CounterHandle, Counter, Rows, std::unique_ptr<RowSource>, nullptr, , (), (), nullptr)                \
    LAZY(TallyHandle, Tally, freeTally, newTally)                                                                      \
    METHOD(put, TallyHandle, Tally, Put, void, , , (int n), (n), nullptr)                                              \
    METHOD(total, TallyHandle, Tally, total, int, -1, const, (), (), nullptr)                                          \
    CALL(twice, int, -1, Twice, (int n, std::string *error), (n, error), error)
// clang-format on

namespace raster::codecs {

QEL_SEAM_DECLARE_HANDLES(TEST_FUNCTIONS)

struct TestTable {
    uint32_t size;
    QEL_SEAM_TABLE_FIELDS(TEST_FUNCTIONS)
};

struct TestModule {
    uint32_t version;
    uint32_t size;
    const TestTable *table;
    static const TestModule *Load(std::string *error);
};

QEL_SEAM_MODULE_HANDLES(TEST_FUNCTIONS)

namespace {
QEL_SEAM_MODULE_FUNCTIONS(TEST_FUNCTIONS)
constexpr TestTable kTable{.size = sizeof(TestTable), QEL_SEAM_MODULE_TABLE(TEST_FUNCTIONS)};
constexpr TestModule kModule{1, sizeof(TestModule), &kTable};
int loads = 0;
} // namespace

const TestModule *TestModule::Load(std::string *)
{
    ++loads;
    return &kModule;
}

} // namespace raster::codecs

// The tool's side: classes of the same names over the table.
namespace tool {

using raster::Info;
using raster::RowSource;
using SeamModule = raster::codecs::TestModule;
using SeamTable = raster::codecs::TestTable;

class Counter {
public:
    ~Counter();
    static std::unique_ptr<Counter> Open(int start, std::string *error);
    int value() const;
    void Add(int n);
    bool Check(int limit, std::string *error);
    std::unique_ptr<RowSource> Rows();

private:
    struct State;
    explicit Counter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class Tally {
public:
    Tally();
    ~Tally();
    void Put(int n);
    int total() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

int Twice(int n, std::string *error);

QEL_SEAM_FORWARDERS(TEST_FUNCTIONS)

} // namespace tool

namespace {

TEST(ModuleSeam, CallsReachTheModuleAndItsMessagesComeBack)
{
    std::string error;
    EXPECT_EQ(tool::Counter::Open(-1, &error), nullptr);
    EXPECT_EQ(error, "no negative start");
    auto counter = tool::Counter::Open(5, &error);
    ASSERT_TRUE(counter) << error;
    counter->Add(3);
    EXPECT_EQ(counter->value(), 8);
    error.clear();
    EXPECT_FALSE(counter->Check(8, &error));
    EXPECT_EQ(error, "at the limit");
    EXPECT_TRUE(counter->Check(9, &error));
    EXPECT_EQ(tool::Twice(21, &error), 42);
}

TEST(ModuleSeam, NoExceptionLeavesTheModule)
{
    std::string error;
    EXPECT_EQ(tool::Counter::Open(99, &error), nullptr);
    EXPECT_EQ(error, "out of memory");
    auto counter = tool::Counter::Open(1, &error);
    ASSERT_TRUE(counter);
    counter->Add(0); // throws in the module, without a message to give
    EXPECT_EQ(counter->value(), 1);
    counter->Add(5);
    EXPECT_FALSE(counter->Check(2, &error));
    EXPECT_EQ(error, "over the limit");
    EXPECT_EQ(tool::Twice(5000, &error), -1);
    EXPECT_EQ(error, "too large to double");

    // A row source the module hands out is fenced too.
    auto rows = counter->Rows();
    ASSERT_TRUE(rows);
    uint8_t row = 0;
    EXPECT_TRUE(rows->ReadRow(&row));
    EXPECT_EQ(row, 0x80);
    EXPECT_FALSE(rows->ReadRow(&row));
    EXPECT_EQ(rows->error(), "row source gave up");
}

TEST(ModuleSeam, ALazyObjectLoadsNothingUntilItIsUsed)
{
    std::string error;
    const int before = raster::codecs::loads;
    tool::Tally tally;
    EXPECT_EQ(tally.total(), -1); // a const call makes nothing
    EXPECT_EQ(raster::codecs::loads, before);
    tally.Put(4);
    tally.Put(6);
    EXPECT_EQ(raster::codecs::loads, before + 1);
    EXPECT_EQ(tally.total(), 10);
}

TEST(ModuleSeam, TablesOfAnotherSizeDoNotFit)
{
    using raster::codecs::TestModule;
    using raster::codecs::TestTable;
    const TestTable &table = raster::codecs::kTable;
    EXPECT_TRUE(raster::codecs::TablesFit(TestModule{1, sizeof(TestModule), &table}));
    EXPECT_FALSE(raster::codecs::TablesFit(TestModule{1, sizeof(TestModule) - 1, &table}));
    TestTable shorter = table;
    shorter.size -= 8;
    EXPECT_FALSE(raster::codecs::TablesFit(TestModule{1, sizeof(TestModule), &shorter}));
    EXPECT_FALSE(raster::codecs::TablesFit(TestModule{1, sizeof(TestModule), nullptr}));
}

} // namespace
