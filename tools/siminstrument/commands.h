// SPDX-License-Identifier: MIT
#ifndef VISACOMM_SIMINSTRUMENT_COMMANDS_H
#define VISACOMM_SIMINSTRUMENT_COMMANDS_H

#include <cstddef>
#include <cstdint>
#include <string>

// What the simulated instrument answers, one command per line (terminated
// by a line feed), whatever it is reached through:
//
//   *IDN?                       identification line
//   ECHO <text>                 <text>
//   DATA? <n>                   n bytes: n-1 letters and a line feed
//   SPLIT <pieces> <ms> <text>  <text> in pieces, ms apart
//   BURST <a> <b> ...           each word as its own line, all in one write
//   BYTES?                      every byte value 0..255 once, in order
//   ECHORAW <n>                 then echoes the next n bytes as they are
//   STREAM <n>                  n letters, no line feed, as fast as it can
//   LINES <n>                   n numbered lines "LINE 000001" ..., one write
//   DELAY <ms> <text>           <text>, ms from now
//   SILENT                      nothing
//   LINE?                       <baud>,<data bits>,<N|O|E|M|S>,<stop bits>
//                               as the terminal holds them
//   HANGUP <n>                  n bytes of a reply, then hangs up
//   STALLHANGUP <ms>            reads nothing more, and hangs up ms from now
//
// Numbers are whole and bounded: DATA? and STREAM up to 2^30 bytes (sent in
// chunks), ECHORAW up to 2^20, LINES up to 999999, delays up to 60000 ms,
// pieces 1 to 65536, HANGUP up to 36. A bad one is answered with a SCPI
// error line instead: -109 "Missing parameter", -104 "Data type error"
// (not a whole number) or -222 "Data out of range". A line longer than
// 64 KiB gets -223 "Too much data", anything unknown -113 "Undefined
// header".
class CommandHandler
{
public:
    struct LineState
    {
        unsigned long baud = 0;
        int dataBits = 0;
        char parity = '?';
        int stopBits = 0;
    };

    CommandHandler() = default;
    virtual ~CommandHandler() = default;
    CommandHandler(const CommandHandler &) = delete;
    CommandHandler &operator=(const CommandHandler &) = delete;

    virtual LineState lineState() const = 0;

protected:
    // A line longer than this is dropped as it comes and answered with
    // refuseOverlong() once its line feed arrives.
    static constexpr std::size_t MaxLineLength = 65536;

    // Answers one line; false when the instrument stops serving.
    bool handle(const std::string &line);
    bool refuseOverlong();

    // What the commands do, through whatever the instrument is reached by.
    virtual bool send(const char *bytes, std::size_t size) = 0;
    bool send(const std::string &bytes) { return send(bytes.data(), bytes.size()); }
    // The next count bytes as they come, past any line structure.
    virtual bool receiveRaw(std::size_t count, std::string &bytes) = 0;
    // False when cut short.
    virtual bool pause(int milliseconds) = 0;
    virtual void hangUp() = 0;
    virtual bool stopping() const = 0;

private:
    // count letters from `first` on, round the alphabet, in bounded chunks.
    bool sendLetters(char first, std::uint64_t count);

    // The last DATA? reply that fits one chunk, kept to be sent again in
    // one write: what a query costs the instrument stays small.
    std::string m_preparedData;
};

#endif
