/*
 * Writes and reads the open-file filter text, made of groups of "description|patterns|". The two
 * Add functions append a group whose patterns come from an extension list. FilterToNameFilters
 * splits the text back at the bars, pairs the pieces as description and patterns, and turns each
 * pair into one Qt name-filter entry with every pattern in lower and upper case. Case changes
 * touch ASCII letters only, so UTF-8 bytes pass through unchanged.
 */
#include "ui/FileFilter.h"

namespace {

char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Cased(std::string_view s, bool upper) {
    std::string out(s);
    for (char& c : out) c = upper ? AsciiUpper(c) : AsciiLower(c);
    return out;
}

// Splits text at any of the delimiters, skipping empty pieces.
std::vector<std::string_view> Tokens(std::string_view text, std::string_view delims) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = text.find_first_not_of(delims, pos);
        if (start == std::string_view::npos) break;
        size_t end = text.find_first_of(delims, start);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        pos = end;
    }
    return out;
}

// "*.a;*.b" (one case) from the extension list.
std::string PatternList(std::string_view extensions, bool upper) {
    std::string out;
    // Example: "avi, mp4" in upper case gives "*.AVI;*.MP4"; an empty or all-delimiter list gives
    // an empty string.
    for (std::string_view ext : Tokens(extensions, " ,")) {
        if (!out.empty()) out += ';';
        out += "*.";
        out += Cased(ext, upper);
    }
    return out;
}

std::string_view TrimSpaces(std::string_view s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string_view::npos) return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

} // namespace

void FilterAddGroup(std::string& filter, std::string_view description,
                    std::string_view extensions) {
    filter += description;
    filter += " (";
    filter += PatternList(extensions, false);
    filter += ")|";
    filter += PatternList(extensions, true);
    filter += '|';
}

void FilterAddAll(std::string& filter, std::string_view description, std::string_view extensions) {
    filter += description;
    filter += '|';
    filter += PatternList(extensions, true);
    filter += '|';
}

std::vector<std::string> FilterToNameFilters(std::string_view filter) {
    std::vector<std::string> result;
    // Split at every bar, keeping empty pieces: they pair up as description, patterns.
    std::vector<std::string_view> parts;
    size_t pos = 0;
    // A trailing bar yields no empty last piece. With "A|*.X|", pos reaches the size, no bar is
    // found, and parts stay "A" and "*.X".
    while (pos <= filter.size()) {
        size_t bar = filter.find('|', pos);
        if (bar == std::string_view::npos) {
            if (pos < filter.size()) parts.push_back(filter.substr(pos));
            break;
        }
        parts.push_back(filter.substr(pos, bar - pos));
        pos = bar + 1;
    }
    // An odd count pairs the last description with empty patterns. A group with both parts empty,
    // as "||" gives, is dropped.
    for (size_t i = 0; i < parts.size(); i += 2) {
        std::string_view description = parts[i];
        std::string_view patterns = i + 1 < parts.size() ? parts[i + 1] : std::string_view{};
        if (description.empty() && patterns.empty()) continue;

        std::vector<std::string_view> sources;
        // When a description ends in ")", the text between its last "(" and the final ")" becomes
        // an extra pattern source, and only what comes before the "(" is kept. Without a "(", the
        // description stays whole.
        if (!description.empty() && description.back() == ')') {
            size_t open = description.rfind('(');
            if (open != std::string_view::npos) {
                sources.push_back(description.substr(open + 1, description.size() - open - 2));
                description = description.substr(0, open);
            }
        }
        description = TrimSpaces(description);
        sources.push_back(patterns);

        std::vector<std::string> lower;
        for (std::string_view source : sources) {
            for (std::string_view p : Tokens(source, "; ")) {
                // Patterns are lower-cased and kept once each, in first-seen order.
                std::string l = p == "*.*" ? std::string("*") : Cased(p, false);
                bool known = false;
                for (const std::string& k : lower) known = known || k == l;
                if (!known) lower.push_back(std::move(l));
            }
        }
        std::string list;
        for (const std::string& l : lower) {
            if (!list.empty()) list += ' ';
            list += l;
        }
        // Upper-case forms follow all the lower ones, and only where they differ, so "*" appears
        // once. Example: "Videos (*.avi;*.mp4)|*.AVI;*.MP4|" gives "Videos (*.avi *.mp4 *.AVI
        // *.MP4)".
        for (const std::string& l : lower) {
            std::string u = Cased(l, true);
            if (u != l) {
                list += ' ';
                list += u;
            }
        }
        std::string entry(description);
        // An empty description leaves just the list in parentheses.
        if (!entry.empty()) entry += ' ';
        entry += '(';
        entry += list;
        entry += ')';
        result.push_back(std::move(entry));
    }
    return result;
}
