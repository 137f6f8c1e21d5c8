#include "tools/convert/probe_list.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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
    // A name is at most a path long: the bytes of a longer one are not
    // kept, and it is answered as the system would answer it.
    std::string name;
    bool overlong = false;
    bool started = false; // bytes of a name not yet answered were read
    size_t index = 0;
    char buffer[65536];
    const auto answer = [&]() {
        SourceInfo info;
        if (overlong)
            info.error = std::string(std::strerror(ENAMETOOLONG)) + " (more than " +
                         std::to_string(kProbeListNameMax) + " bytes)";
        else
            info = ProbeSource(name);
        name.clear();
        overlong = false;
        started = false;
        const std::string record = ProbeListRecord(index++, info);
        // Each answer goes out at once: the reader waits for it.
        return fputs(record.c_str(), out) >= 0 && fflush(out) == 0;
    };
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fprintf(stderr, "movenna-convert: cannot read the list of files: %s\n",
                    strerror(errno));
            return 1;
        }
        if (n == 0) {
            // A last name without its NUL is still a name.
            if (started && !answer()) return 1;
            return 0;
        }
        const char* at = buffer;
        const char* const end = buffer + n;
        while (at < end) {
            const auto* nul =
                static_cast<const char*>(memchr(at, '\0', static_cast<size_t>(end - at)));
            const char* const stop = nul != nullptr ? nul : end;
            const size_t length = static_cast<size_t>(stop - at);
            started = started || length > 0;
            if (!overlong && name.size() + length > kProbeListNameMax) {
                overlong = true;
                std::string().swap(name);
            }
            if (!overlong) name.append(at, length);
            if (nul == nullptr) break;
            if (!answer()) return 1;
            at = nul + 1;
        }
    }
}
