// SPDX-License-Identifier: MIT
#include "commands.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <vector>

namespace {

// Turns one command line into the simulated instrument's reply, knowing nothing of the transport
// beneath. handle() splits the line into words, checks numeric arguments against fixed limits
// through argument(), and acts through the virtual send(), receiveRaw(), pause() and hangUp(). A
// bad argument is answered with an error line like any other reply, so serving goes on; false
// comes back when sending fails, a wait is cut short or the instrument hangs up. The last small
// DATA? reply is kept between lines.
const char Identification[] = "VISACOMM,SIMULATED INSTRUMENT,0,1.0\n";
const char PartialReply[] = "THIS REPLY IS CUT SHORT BY A HANG-UP";

// SCPI's standard error lines.
const char UndefinedHeader[] = "-113,\"Undefined header\"\n";
const char DataTypeError[] = "-104,\"Data type error\"\n";
const char MissingParameter[] = "-109,\"Missing parameter\"\n";
const char DataOutOfRange[] = "-222,\"Data out of range\"\n";
const char TooMuchData[] = "-223,\"Too much data\"\n";

// Ceilings, so that no command can take the instrument's memory or time.
const std::uint64_t MaxReplyBytes = std::uint64_t(1) << 30; // DATA?, STREAM: streamed
const std::uint64_t MaxEchoBytes = std::uint64_t(1) << 20;  // ECHORAW: held, then echoed
const std::uint64_t MaxLines = 999999;                      // LINES: six digits, one write
const std::uint64_t MaxDelayMs = 60000;
const std::uint64_t MaxPieces = 65536;
// Whole alphabets, so that each chunk goes on where the last one ended.
const std::size_t ChunkBytes = 26 * 2048;

std::vector<std::string> words(const std::string &text)
{
    std::istringstream stream(text);
    std::vector<std::string> result;
    for (std::string word; stream >> word;)
        result.push_back(word);
    return result;
}

// The text after the first `skip` words of line.
std::string tail(const std::string &line, std::size_t skip)
{
    // Each round steps over spaces to a word and then to the space that ends it; the result starts
    // one past that space. For "DELAY 50 hi there" with skip 2, at becomes 5, then 8, and the text
    // from 9 on is "hi there". With no space after the last skipped word the result is empty.
    std::size_t at = 0;
    for (std::size_t i = 0; i < skip && at != std::string::npos; ++i) {
        at = line.find_first_not_of(' ', at);
        at = line.find(' ', at);
    }
    return at == std::string::npos ? std::string() : line.substr(at + 1);
}

// Word `index` of w as a whole number from low to high; returns the error
// line to answer with when it is missing, not a number or out of range.
const char *argument(const std::vector<std::string> &w, std::size_t index, std::uint64_t low,
                     std::uint64_t high, std::uint64_t &value)
{
    if (index >= w.size())
        return MissingParameter;
    const std::string &text = w[index];
    const bool negative = text[0] == '-';
    std::size_t at = (negative || text[0] == '+') ? 1 : 0;
    if (at == text.size())
        return DataTypeError;
    std::uint64_t parsed = 0;
    // The scan goes on after an overflow, so a stray letter behind too many digits is still
    // reported as a data type error.
    bool tooBig = false;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9')
            return DataTypeError;
        const unsigned digit = static_cast<unsigned>(text[at] - '0');
        // Tests whether parsed * 10 + digit would pass UINT64_MAX without computing it, since the
        // product would wrap round and could land in range.
        if (parsed > (UINT64_MAX - digit) / 10)
            tooBig = true;
        else
            parsed = parsed * 10 + digit;
    }
    // "-0" passes as 0, while any other negative number is out of range. value is written only on
    // success.
    if (tooBig || (negative && parsed != 0) || parsed < low || parsed > high)
        return DataOutOfRange;
    value = parsed;
    return nullptr;
}

} // namespace

bool CommandHandler::sendLetters(char first, std::uint64_t count)
{
    std::string chunk(ChunkBytes, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(first + i % 26);
    // Checked between chunks: stop() must not wait for a gigabyte to drain.
    for (std::uint64_t left = count; left > 0 && !stopping();) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        if (!send(chunk.data(), size))
            return false;
        left -= size;
    }
    // False after a stop as well, so that DATA? does not put its line feed behind a reply cut
    // short.
    return !stopping();
}

bool CommandHandler::refuseOverlong()
{
    return send(TooMuchData);
}

bool CommandHandler::handle(const std::string &line)
{
    const std::vector<std::string> w = words(line);
    // A blank line gives an empty command, which matches nothing below and is answered as an
    // undefined header.
    const std::string command = w.empty() ? std::string() : w.front();
    std::uint64_t count = 0;
    std::uint64_t milliseconds = 0;
    if (command == "*IDN?")
        return send(Identification);
    if (command == "ECHO")
        return send(tail(line, 1) + '\n');
    if (command == "DATA?") {
        if (const char *error = argument(w, 1, 0, MaxReplyBytes, count))
            return send(error);
        if (count > 0 && count <= ChunkBytes) {
            // The size alone tells whether the kept reply fits, as its content follows from the
            // count: DATA? 4 is "ABC" and a line feed. assign() fills in line feeds and the loop
            // overwrites all but the last.
            if (m_preparedData.size() != count) {
                m_preparedData.assign(static_cast<std::size_t>(count), '\n');
                for (std::size_t i = 0; i + 1 < m_preparedData.size(); ++i)
                    m_preparedData[i] = static_cast<char>('A' + i % 26);
            }
            return send(m_preparedData);
        }
        return count == 0 || (sendLetters('A', count - 1) && send("\n"));
    }
    if (command == "SPLIT") {
        std::uint64_t pieces = 0;
        const char *error = argument(w, 1, 1, MaxPieces, pieces);
        if (!error)
            error = argument(w, 2, 0, MaxDelayMs, milliseconds);
        if (error)
            return send(error);
        const std::string reply = tail(line, 3) + '\n';
        // Rounded up, so there may be fewer pieces than asked for: "abcde" and its line feed are 6
        // bytes, which 4 pieces cut into three sends of 2. The reply holds at least its line feed,
        // so size is never 0 and the loop ends.
        const std::size_t size = (reply.size() + pieces - 1) / pieces;
        for (std::size_t at = 0; at < reply.size(); at += size) {
            if (at && !pause(static_cast<int>(milliseconds)))
                return false;
            if (!send(reply.substr(at, size)))
                return false;
        }
        return true;
    }
    if (command == "BURST") {
        std::string replies;
        for (std::size_t i = 1; i < w.size(); ++i)
            replies += w[i] + '\n';
        return send(replies);
    }
    if (command == "BYTES?") {
        // Built with an explicit length, because the first value is 0 and would end a C string.
        std::string all(256, '\0');
        for (int i = 0; i < 256; ++i)
            all[static_cast<std::size_t>(i)] = static_cast<char>(i);
        return send(all);
    }
    if (command == "ECHORAW") {
        if (const char *error = argument(w, 1, 0, MaxEchoBytes, count))
            return send(error);
        std::string bytes;
        return receiveRaw(static_cast<std::size_t>(count), bytes) && send(bytes);
    }
    if (command == "STREAM") {
        // Letters only, so no read ends early on a line feed.
        if (const char *error = argument(w, 1, 0, MaxReplyBytes, count))
            return send(error);
        return sendLetters('a', count);
    }
    if (command == "LINES") {
        if (const char *error = argument(w, 1, 0, MaxLines, count))
            return send(error);
        std::string lines;
        // "LINE ", six digits and a line feed make 12 bytes; the MaxLines ceiling keeps every
        // number at six digits.
        lines.reserve(static_cast<std::size_t>(count) * 12);
        char numbered[32];
        for (std::uint64_t i = 1; i <= count; ++i) {
            std::snprintf(numbered, sizeof numbered, "LINE %06u\n", static_cast<unsigned>(i));
            lines += numbered;
        }
        return send(lines);
    }
    if (command == "DELAY") {
        if (const char *error = argument(w, 1, 0, MaxDelayMs, milliseconds))
            return send(error);
        return pause(static_cast<int>(milliseconds)) && send(tail(line, 2) + '\n');
    }
    if (command == "STALLHANGUP") {
        if (const char *error = argument(w, 1, 0, MaxDelayMs, milliseconds))
            return send(error);
        // The result is ignored on purpose of the command: it hangs up even if a stop cuts the
        // wait short.
        pause(static_cast<int>(milliseconds));
        hangUp();
        return false;
    }
    if (command == "SILENT")
        return true;
    if (command == "LINE?") {
        const LineState state = lineState();
        return send(std::to_string(state.baud) + ',' + std::to_string(state.dataBits) + ',' + state.parity
                    + ',' + std::to_string(state.stopBits) + '\n');
    }
    if (command == "HANGUP") {
        // sizeof counts the terminating null, so the limit is the text itself. It has no line
        // feed, so the reader is left with an unfinished line.
        if (const char *error = argument(w, 1, 0, sizeof PartialReply - 1, count))
            return send(error);
        send(PartialReply, static_cast<std::size_t>(count));
        hangUp();
        return false;
    }
    return send(UndefinedHeader);
}
