/*
 * Runs the helper's protocol on standard input and output. Input is read in chunks and split at
 * line feeds. Each line is decoded, trimmed, parsed and passed to handle, and its reply is stamped
 * with the request's id and written before the next line is handled. A failed write ends the loop
 * with kExitOutputFailed.
 */
#include "RequestLoop.h"

#include "Dispatch.h"
#include "Json.h"
#include "UnicodeText.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

namespace velmora {

namespace {

// Writes all bytes, retrying after interruptions and short writes.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // A zero return, or any error other than EINTR and EAGAIN, fails the write; with SIGPIPE
        // ignored, a closed reader gives EPIPE here.
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written > 0) {
            data.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // When a non-blocking descriptor is full, the loop waits until it is writable and then
            // retries the write.
            pollfd waiter{fd, POLLOUT, 0};
            ::poll(&waiter, 1, -1);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> answerLine(Platform& ax, std::string_view rawLine) {
    const std::string text = decodeUtf8Lossy(rawLine);
    const std::string_view trimmed = trimWhitespaceAndNewlines(text);
    if (trimmed.empty()) return std::nullopt;

    const auto request = parseRequestObject(trimmed);
    if (!request) return replyLine({{"id", 0}, {"ok", false}, {"error", "bad json"}});

    const auto id = request->find("id");
    Json reply = handle(ax, *request);
    // The request's id is copied as it stands, whatever its type, and replaces any id the handler
    // set; without one it is 0.
    reply["id"] = id != request->end() ? *id : Json(0);
    return replyLine(reply);
}

int runRequestLoop(Platform& ax, int inputFd, int outputFd) {
    std::string pending;
    std::size_t scanned = 0;  // bytes of pending known to hold no line feed
    std::vector<char> chunk(64 * 1024);
    const auto answer = [&](std::string_view line) {
        const auto output = answerLine(ax, line);
        // A blank line produces no output and counts as success.
        return !output || writeAll(outputFd, *output);
    };
    for (;;) {
        const ssize_t count = ::read(inputFd, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;  // end of input (a read error ends it too)
        pending.append(chunk.data(), static_cast<std::size_t>(count));

        std::size_t start = 0;
        // scanned skips bytes already searched. After "a\nb" only "b" remains, with scanned 1;
        // when "c\n" arrives, the search starts at offset 1 and answers "bc".
        for (std::size_t end; (end = pending.find('\n', scanned)) != std::string::npos; scanned = start) {
            if (!answer(std::string_view(pending).substr(start, end - start))) return kExitOutputFailed;
            start = end + 1;
        }
        pending.erase(0, start);
        scanned = pending.size();
    }
    if (!pending.empty() && !answer(pending)) return kExitOutputFailed;
    return kExitEndOfInput;
}

int runHelperProcess(Platform& ax) {
    std::signal(SIGPIPE, SIG_IGN);
    return runRequestLoop(ax, STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace velmora
