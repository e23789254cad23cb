// The one entry point every fuzz target defines. Built with libFuzzer it is
// driven by the fuzzer; in the normal build ReplayMain.cpp feeds it the files
// of a corpus folder, so kept inputs run with the test suite.
#pragma once

#include "platform/Errors.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

// Runs `body`. The program's own errors are the answer to bad input and end
// the input quietly; anything else (a crash, a standard library exception
// such as std::bad_alloc) is left to reach the fuzzer as a finding.
template <class Body> void RefusalsAreFine(Body&& body) {
    try {
        body();
    } catch (const platform::Exception&) {
    }
}

// Runs `body`, which handles what the program itself has just written: any
// error there is a fault, reported as a crash so the fuzzer keeps the input.
template <class Body> void MustSucceed(const char* what, Body&& body) {
    try {
        body();
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "%s: %s\n", what, e.what());
        std::abort();
    }
}

// A private folder for files a target must write, removed at exit. In
// /dev/shm where there is one, since every picture written is synced.
const std::string& ScratchFolder();

} // namespace fuzz
