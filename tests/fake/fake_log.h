// Telling fake-convert what to do through its environment, a test fixture
// with its log, and reading what it logged, for the tests that start it.
#pragma once

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_support.h"

struct FakeCall {
    long pid = 0;
    std::string fds; // "0=/dev/null 1=... 2=..."
    std::vector<std::string> argv;
};

inline std::string FakeConvertPath() {
    return std::string(MOVENNA_BIN_DIR) + "/fake-convert";
}

// fake-convert's variables belong to the test while this lives: all unset
// at its start (the log then set when given) and again when it goes, so that
// no test inherits another's script.
class FakeConvertEnv {
public:
    explicit FakeConvertEnv(const std::string& log = {}) {
        Clear();
        if (!log.empty()) Set("FAKE_CONVERT_LOG", log);
    }
    ~FakeConvertEnv() { Clear(); }
    FakeConvertEnv(const FakeConvertEnv&) = delete;
    FakeConvertEnv& operator=(const FakeConvertEnv&) = delete;

    // Where each run writes down how it was started (ReadFakeLog reads it).
    static void Log(const std::string& file) { Set("FAKE_CONVERT_LOG", file); }
    // What every run follows (see fake_convert.cpp), unless its source names its own.
    static void Script(const std::string& script) { Set("FAKE_CONVERT_SCRIPT", script); }
    // What every probe follows instead, uncounted.
    static void ProbeScript(const std::string& script) { Set("FAKE_CONVERT_PROBE_SCRIPT", script); }
    // Counts the runs in this file, so that each takes its own call of the script.
    static void Counter(const std::string& file) { Set("FAKE_CONVERT_COUNTER", file); }

private:
    static void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
    static void Clear() {
        for (const char* name :
             {"FAKE_CONVERT_LOG", "FAKE_CONVERT_SCRIPT", "FAKE_CONVERT_SCRIPT_FILE",
              "FAKE_CONVERT_COUNTER", "FAKE_CONVERT_PROBE_SCRIPT"})
            unsetenv(name);
    }
};

// A test with a folder of its own, dir_ (removed with everything in it
// afterwards), and fake-convert logging into log_ there.
class FakeConvertTest : public ::testing::Test {
protected:
    explicit FakeConvertTest(std::string folderStart) : folderStart_(std::move(folderStart)) {}
    void SetUp() override {
        dir_ = MakeTempFolder(folderStart_);
        ASSERT_FALSE(dir_.empty());
        log_ = dir_ + "/fake.log";
        fake_.emplace(log_);
    }
    void TearDown() override {
        fake_.reset();
        RemoveTempFolder(dir_);
    }

    std::string dir_, log_;

private:
    std::string folderStart_;
    std::optional<FakeConvertEnv> fake_;
};

// Every logged run in order; a record cut short ends the list.
inline std::vector<FakeCall> ReadFakeLog(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    std::vector<FakeCall> calls;
    size_t pos = 0;
    auto line = [&](std::string& out) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) return false;
        out = text.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    std::string l;
    while (line(l)) {
        FakeCall call;
        if (l.rfind("pid ", 0) != 0) break;
        call.pid = std::atol(l.c_str() + 4);
        if (!line(l) || l.rfind("fds ", 0) != 0) break;
        call.fds = l.substr(4);
        if (!line(l) || l.rfind("argc ", 0) != 0) break;
        size_t argc = std::strtoul(l.c_str() + 5, nullptr, 10);
        bool ok = true;
        for (size_t i = 0; i < argc && ok; ++i) {
            ok = line(l);
            size_t len = ok ? std::strtoul(l.c_str(), nullptr, 10) : 0;
            ok = ok && pos + len + 1 <= text.size();
            if (ok) {
                call.argv.push_back(text.substr(pos, len));
                pos += len + 1;
            }
        }
        if (!ok || !line(l) || l != "end") break;
        calls.push_back(std::move(call));
    }
    return calls;
}
