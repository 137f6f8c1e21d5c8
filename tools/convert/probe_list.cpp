#include "tools/convert/probe_list.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string Escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::string ProbeListRecord(size_t index, const SourceInfo& info) {
    std::string record = std::to_string(index) + "\t";
    if (info.libraryMissing) {
        // Not the source's fault: as the single probe, a failure, not "invalid".
        record += "failed\t-\tmovenna-convert: " + Escaped(info.error);
    } else if (!info.Usable()) {
        record += "invalid\t-\t" + Escaped(info.error);
    } else if (info.duration == kDurationUnknown) {
        record += "ok\tunknown\t";
    } else {
        char seconds[64];
        snprintf(seconds, sizeof seconds, "%.6f", info.duration);
        record += std::string("ok\t") + seconds + "\t";
    }
    return record + "\n";
}

int RunProbeList(int in, FILE* out) {
    std::string pending;
    size_t index = 0;
    char buffer[65536];
    for (bool ended = false; !ended;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fprintf(stderr, "movenna-convert: cannot read the list of files: %s\n",
                    strerror(errno));
            return 1;
        }
        if (n == 0) {
            ended = true;
            // A last name without its NUL is still a name.
            if (!pending.empty()) pending.push_back('\0');
        } else {
            pending.append(buffer, static_cast<size_t>(n));
        }
        size_t start = 0;
        for (size_t end; (end = pending.find('\0', start)) != std::string::npos; start = end + 1) {
            const SourceInfo info = ProbeSource(pending.substr(start, end - start));
            const std::string record = ProbeListRecord(index++, info);
            // Each answer goes out at once: the reader waits for it.
            if (fputs(record.c_str(), out) < 0 || fflush(out) != 0) return 1;
        }
        pending.erase(0, start);
    }
    return 0;
}
