// Replays inputs through a fuzz target without libFuzzer: every file named on
// the command line, and every file inside every folder named. An input that
// crashes ends the program as it would end the fuzzer; an escaping exception
// fails it. Prints how many inputs ran, so an empty folder is noticed.
#include "FuzzTarget.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace {

std::vector<std::filesystem::path> InputsOf(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> inputs;
    if (std::filesystem::is_directory(path)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
            if (entry.is_regular_file()) inputs.push_back(entry.path());
        std::sort(inputs.begin(), inputs.end());
    } else {
        inputs.push_back(path);
    }
    return inputs;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& input : InputsOf(argv[i])) {
            std::ifstream in(input, std::ios::binary);
            if (!in) {
                std::cerr << input.string() << ": kann nicht gelesen werden\n";
                return 1;
            }
            std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                            std::istreambuf_iterator<char>()};
            try {
                LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            } catch (const std::exception& e) {
                std::cerr << input.string() << ": " << e.what() << "\n";
                return 1;
            }
            ++count;
        }
    }
    std::cout << count << " Eingaben abgespielt\n";
    return count > 0 ? 0 : 1;
}
