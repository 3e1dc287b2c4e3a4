// Readable names for parameterised cases, made from a case's own text (a
// name may hold only letters, digits and '_'), so that a case's name is the
// same in every build and says which case it is.
#pragma once

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace klumet {

// Letters and digits kept, each run of other characters one '_'.
inline std::string CaseName(std::string_view Text) {
    std::string Name;
    for (const char C : Text)
        if (std::isalnum(static_cast<unsigned char>(C)))
            Name += C;
        else if (!Name.empty() && Name.back() != '_')
            Name += '_';
    while (!Name.empty() && Name.back() == '_') Name.pop_back();
    return Name.empty() ? "Empty" : Name;
}

// For texts that differ only in their signs and blanks: each of those spelt.
inline std::string SpeltName(std::string_view Text) {
    static constexpr std::pair<char, const char*> Words[] = {
        {' ', "Blank"}, {'\t', "Tab"}, {'$', "Hex"}, {'+', "Plus"}, {'-', "Minus"}, {'.', "Point"}};
    std::string Name;
    for (const char C : Text) {
        const auto* W = std::find_if(std::begin(Words), std::end(Words),
                                     [C](const auto& P) { return P.first == C; });
        Name += W != std::end(Words) ? std::string(W->second) : CaseName(std::string_view(&C, 1));
    }
    return Name.empty() ? "Empty" : Name;
}

} // namespace klumet
