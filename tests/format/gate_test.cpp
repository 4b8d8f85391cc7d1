// The host version gate, case by case.  The version is read once per
// process, so each case starts the small host in gate_child.cpp in a
// process of its own, against its own build of the host library, and looks
// at what it printed and warned.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tempdir.h"

namespace {
struct ChildRun {
    std::string out;
    std::string err;
};

std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string VariantDir(const std::string &variant)
{
    return QEL_VARIANTS_DIR "/host-" + variant;
}

// Runs the child against the host library in libraryDir.
ChildRun RunChildIn(const std::string &libraryDir, const std::string &args)
{
    TempDir dir;
    const std::string command = "LD_LIBRARY_PATH='" + libraryDir + "' '" QEL_GATE_CHILD "' " + args + " >'" +
                                dir.file("out") + "' 2>'" + dir.file("err") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return {Slurp(dir.file("out")), Slurp(dir.file("err"))};
}

// Runs the child against the host library built as variant.
ChildRun RunChild(const std::string &variant, const std::string &args)
{
    return RunChildIn(VariantDir(variant), args);
}

std::string Warning(const std::string &phrase)
{
    return "Can't load file driver\n"
           "Couldn't load file driver for CALS Files (*.CAL) files.\n"
           "It requires a QELTIFF library of version 1.110 or newer.\n"
           "The loaded version of QELTIFF " +
           phrase +
           ".\n"
           "You may receive this warning for other file drivers also.\n";
}

std::string Repeat(const std::string &s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

std::string HostLine(const std::string &variant)
{
    return "host " + VariantDir(variant) + "/libqeltiffn.so.1\n";
}

const std::string passed = "count rc=0 count=1\n"
                           "name rc=0 name='CALS Files (*.CAL)' value=786432\n";
const std::string refused = "count rc=0 count=0\n"
                            "name rc=-4594 name='' value=0\n";

struct GateCase {
    const char *variant;
    const char *phrase; // null: the gate passes without a message
};

// Versions compare as two whole numbers: 1.1100 is newer than 1.110.
const GateCase gateCases[] = {
    {"v1_110", nullptr},
    {"v1_111", nullptr},
    {"v1_1100", nullptr},
    {"v2_0", nullptr},
    {"v1_109", "is version 1.109"},
    {"v1_2", "is version 1.2"},
    {"v0_500", "is version 0.500"},
    {"empty", "has no version information"},
    {"notrans", "has no version information"},
    {"noblock", nullptr}, // no version resource: the version cannot be found
};
} // namespace

TEST(HostVersionGate, PassesOrRefusesByTheLoadedVersionOnEveryCall)
{
    for (const GateCase &c : gateCases) {
        SCOPED_TRACE(c.variant);
        // Two rounds: a refusal leaves nothing behind and warns again.
        const ChildRun run = RunChild(c.variant, "2");
        const bool pass = c.phrase == nullptr;
        EXPECT_EQ(run.out, HostLine(c.variant) + Repeat(pass ? passed : refused, 2));
        EXPECT_EQ(run.err, pass ? "" : Repeat(Warning(c.phrase), 4));
    }
}

TEST(HostVersionGate, TheProjectsOwnHostLibraryIsNewEnough)
{
    const ChildRun run = RunChildIn(QEL_HOST_DIR, "1");
    EXPECT_EQ(run.out, "host " QEL_HOST_DIR "/libqeltiffn.so.1\n" + passed);
    EXPECT_EQ(run.err, "");
}

TEST(HostVersionGate, HostLibraryNotFoundAmongTheLoadedPasses)
{
    // The host library that is loaded is too old, but the gate looks for
    // another name and so cannot find any version.
    const ChildRun run = RunChild("v1_109", "--module libqelnothere.so.1 2");
    EXPECT_EQ(run.out, HostLine("v1_109") + Repeat(passed, 2));
    EXPECT_EQ(run.err, "");
}

TEST(HostVersionGate, NullAddressesAreNeverWrittenThroughAndPassedOn)
{
    const char *const nulls = "count rc=0 count=-7\n"
                              "name rc=%d name='unset' value=-7\n";
    char expected[128];
    std::snprintf(expected, sizeof expected, nulls, 0);
    ChildRun run = RunChild("v1_110", "--nulls 1");
    EXPECT_EQ(run.out, HostLine("v1_110") + expected);
    EXPECT_EQ(run.err, "");

    std::snprintf(expected, sizeof expected, nulls, -4594);
    run = RunChild("v1_109", "--nulls 1");
    EXPECT_EQ(run.out, HostLine("v1_109") + expected);
    EXPECT_EQ(run.err, Repeat(Warning("is version 1.109"), 2));
}

TEST(HostVersionGate, ConcurrentFirstCallsReadTheVersionOnce)
{
    // Sixteen threads make the first call together: every one sees the
    // version that was read, and each warning arrives whole.
    ChildRun run = RunChild("v1_110", "--threads 16 0");
    EXPECT_EQ(run.out, HostLine("v1_110") + Repeat("thread count=1\n", 16));
    EXPECT_EQ(run.err, "");

    run = RunChild("v1_109", "--threads 16 0");
    EXPECT_EQ(run.out, HostLine("v1_109") + Repeat("thread count=0\n", 16));
    EXPECT_EQ(run.err, Repeat(Warning("is version 1.109"), 16));
}
