// Ordinary uses of the standard library that the program's code may one day
// make, each of which reaches one of libstdc++'s error exits on a bad
// input, built as the shipped program is: that it links at all is the test
// (runtime/library_error_exits.cpp). Run with good inputs, it
// prints what each use gave and ends with exit code 0 only if every one gave
// what it should.
#include <array>
#include <bitset>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

int failures = 0;

void Expect(const char* use, long long got, long long expected) {
    std::printf("%-44s %lld (expected %lld)\n", use, got, expected);
    if (got != expected) ++failures;
}

}  // namespace

int main(int argc, char** argv) {
    // Inputs the compiler cannot see, so that every check stays in the code.
    const bool never = argc > 100;
    const wchar_t* const name = never ? nullptr : L"Quolbe";
    const char* const digits = never ? argv[0] : "1101";

    const std::wstring text(name);  // std::logic_error on a null pointer
    Expect("std::wstring from a pointer", static_cast<long long>(text.size()), 6);
    Expect("std::wstring::at", text.at(1), L'u');
    Expect("std::wstring::substr", static_cast<long long>(text.substr(2).size()), 4);
    Expect("std::wstring::compare at a position", text.compare(1, 2, L"uo"), 0);
    std::wstring longer = text;
    longer.insert(0, 2, L'-').replace(0, 1, L"+");
    Expect("std::wstring::insert and replace", static_cast<long long>(longer.size()), 8);
    Expect("std::wstring_view::substr",
           static_cast<long long>(std::wstring_view(text).substr(3).size()), 3);

    Expect("std::stoi", std::stoi(std::wstring(L"42")), 42);
    Expect("std::stoul", static_cast<long long>(std::stoul(std::string(digits), nullptr, 2)),
           13);

    std::vector<int> numbers(3, 7);
    numbers.reserve(16);  // std::length_error past max_size()
    Expect("std::vector::at", numbers.at(2), 7);
    const std::array<int, 2> pair = {4, 5};
    Expect("std::array::at", pair.at(1), 5);
    const std::map<int, int> table = {{1, 10}};
    Expect("std::map::at", table.at(1), 10);

    const std::bitset<8> bits{std::string(digits)};  // std::invalid_argument
    Expect("std::bitset from a string, to_ulong", static_cast<long long>(bits.to_ulong()), 13);

    std::printf("%s\n", failures == 0 ? "every use gave what it should"
                                      : "some use gave a wrong result");
    return failures == 0 ? 0 : 1;
}
