/*
 * Turns fault scripts into Fault records. loadFaults reads the files and then the single lines,
 * and passes each through parseFaultScript, which cuts it into lines, strips comments and splits
 * the rest into words. parseLine walks those words from left to right: the fault and its
 * arguments, "at" and the trigger, then an optional "for". The small parsers return nullopt for
 * text that is malformed or out of range, and parseLine turns that into a message. A script's
 * faults are added to the caller's list only once all its lines have parsed.
 */
#include "vlprinter-emu/fault_script.h"

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

namespace vlemu {

namespace {

// At this limit the largest sum seconds() can form is 86,400,999 ms, which fits in 32 bits and
// stays well below kForever.
constexpr std::uint32_t kMaxSeconds = 86400;
constexpr std::uint32_t kMaxCount = 1000;
constexpr std::uint32_t kMaxPage = 1000000;

// The carriage return counts as a blank, so scripts with CRLF line ends parse alike. The views
// point into the caller's text, which must outlive them.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

// The whole text must be digits of the base: from_chars stops at the first other character, and a
// stop before the end is refused, as is a value too large for T. For the unsigned types used here
// a leading "-" or "+" fails too.
template <typename T>
std::optional<T> number(std::string_view text, T low, T high, int base = 10) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
        value > high) {
        return std::nullopt;
    }
    return value;
}

// "12", "0.5", "2.25": whole milliseconds, at most three decimals.
std::optional<std::uint32_t> seconds(std::string_view text) {
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    // Digits are required before the point, so ".5" is refused.
    const auto secs = number<std::uint32_t>(whole, 0, kMaxSeconds);
    if (!secs) {
        return std::nullopt;
    }
    std::uint32_t ms = *secs * 1000;
    if (dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        if (fraction.empty() || fraction.size() > 3) {
            return std::nullopt;
        }
        const auto digits = number<std::uint32_t>(fraction, 0, 999);
        if (!digits) {
            return std::nullopt;
        }
        // The fraction is scaled by its number of digits: in "2.25" the 25 has two, so one step
        // makes it 250 and the result is 2250 ms; "0.5" takes two steps to 500, while "0.005"
        // takes none.
        std::uint32_t scaled = *digits;
        for (std::size_t n = fraction.size(); n < 3; ++n) {
            scaled *= 10;
        }
        ms += scaled;
    }
    // The whole part alone may equal the limit, so "86400.001" is caught only here.
    if (ms > kMaxSeconds * 1000) {
        return std::nullopt;
    }
    return ms;
}

// "00/10": the two error bytes in hex.
std::optional<ErrorBits> errorBytes(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const auto e1 = number<unsigned>(text.substr(0, slash), 0, 255, 16);
    const auto e2 = number<unsigned>(text.substr(slash + 1), 0, 255, 16);
    // Two zero bytes would be an error fault with no error bit set.
    if (!e1 || !e2 || (*e1 == 0 && *e2 == 0)) {
        return std::nullopt;
    }
    return ErrorBits{static_cast<std::uint8_t>(*e1), static_cast<std::uint8_t>(*e2)};
}

// These kinds have no duration, so parseLine refuses a "for" after them.
bool instant(FaultKind kind) {
    return kind == FaultKind::Garbage || kind == FaultKind::Short || kind == FaultKind::Split ||
           kind == FaultKind::Sigterm;
}

// Parses one line that holds a fault; false with `why` otherwise.
bool parseLine(const std::vector<std::string_view>& w, Fault& fault, std::string& why) {
    // `w` must not be empty, since w[0] is read at once. `i` is the next unread word, and more()
    // has to be checked before each w[i]. On failure `fault` may be half filled, so the caller
    // must drop it.
    std::size_t i = 1;
    auto more = [&] { return i < w.size(); };
    const std::string_view what = w[0];
    if (what == "error") {
        fault.kind = FaultKind::Error;
        if (!more()) {
            why = "error needs a name (" + errorNames() + ") or two hex bytes like 00/10";
            return false;
        }
        const auto named = errorBitsNamed(w[i]);
        // Names are tried first, and only a word that is not one is read as hex bytes.
        const auto bits = named ? named : errorBytes(w[i]);
        if (!bits) {
            why = "unknown error \"" + std::string(w[i]) + "\" (names: " + errorNames() +
                  "; or two hex bytes like 00/10, not both 00)";
            return false;
        }
        fault.errors = *bits;
        ++i;
        if (more() && w[i] == "block") {
            fault.block = true;
            ++i;
        }
    } else if (what == "media") {
        fault.kind = FaultKind::Media;
        std::uint8_t values[3] = {};
        for (std::uint8_t& v : values) {
            // A missing word gives nullopt just like a bad number, so a short line gets the same
            // message.
            const auto n = more() ? number<unsigned>(w[i], 0, 255) : std::nullopt;
            if (!n) {
                why = "media needs three numbers from 0 to 255: type, width, length";
                return false;
            }
            v = static_cast<std::uint8_t>(*n);
            ++i;
        }
        fault.media = {values[0], values[1], values[2]};
    } else if (what == "cooling") {
        fault.kind = FaultKind::Cooling;
    } else if (what == "stall") {
        fault.kind = FaultKind::Stall;
    } else if (what == "silent") {
        fault.kind = FaultKind::Silent;
    } else if (what == "garbage" || what == "short" || what == "split") {
        fault.kind = what == "garbage" ? FaultKind::Garbage
                     : what == "short" ? FaultKind::Short
                                       : FaultKind::Split;
        // The count is optional: in "garbage at start" the next word is "at" and the default of 1
        // stays, while "garbage 3 at start" sets 3.
        if (more() && w[i] != "at") {
            const auto n = number<std::uint32_t>(w[i], 1, kMaxCount);
            if (!n) {
                why = std::string(what) + " takes a reply count from 1 to 1000";
                return false;
            }
            fault.count = *n;
            ++i;
        }
    } else if (what == "sigterm") {
        fault.kind = FaultKind::Sigterm;
    } else {
        why = "unknown fault \"" + std::string(what) +
              "\" (error, media, cooling, stall, silent, garbage, short, split, sigterm)";
        return false;
    }

    if (!more() || w[i] != "at") {
        why = "expected \"at\" and when the fault happens";
        return false;
    }
    ++i;
    if (!more()) {
        why = "expected start, first-request or page K receiving|printing after \"at\"";
        return false;
    }
    if (w[i] == "start") {
        fault.when.kind = TriggerKind::Start;
        ++i;
    } else if (w[i] == "first-request") {
        fault.when.kind = TriggerKind::FirstRequest;
        ++i;
    } else if (w[i] == "page") {
        ++i;
        const auto k = more() ? number<std::uint32_t>(w[i], 1, kMaxPage) : std::nullopt;
        if (!k) {
            why = "page needs a number from 1";
            return false;
        }
        fault.when.page = *k;
        ++i;
        if (more() && w[i] == "receiving") {
            fault.when.kind = TriggerKind::PageReceiving;
            ++i;
            if (more() && w[i].starts_with('+')) {
                // The "+" must touch its number: "+100" gives 100, but in "+ 100" the text after
                // the sign is empty and is refused.
                const auto bytes = number<std::uint64_t>(w[i].substr(1), 0, std::uint64_t{1} << 40);
                if (!bytes) {
                    why = "+BYTES needs a byte count";
                    return false;
                }
                fault.when.afterBytes = *bytes;
                ++i;
            }
        } else if (more() && w[i] == "printing") {
            fault.when.kind = TriggerKind::PagePrinting;
            ++i;
        } else {
            why = "page K needs \"receiving\" or \"printing\"";
            return false;
        }
    } else {
        why = "unknown time \"" + std::string(w[i]) +
              "\" (start, first-request, page K receiving, page K printing)";
        return false;
    }

    if (more() && w[i] == "for") {
        ++i;
        const auto ms = more() ? seconds(w[i]) : std::nullopt;
        if (!ms) {
            why = "for needs seconds from 0 to 86400, at most three decimals";
            return false;
        }
        // The duration is checked before the kind, so "split at start for x" is reported for its
        // number.
        if (instant(fault.kind)) {
            why = std::string(what) + " happens at once; it takes no \"for\"";
            return false;
        }
        fault.durationMs = *ms;
        // Without "for", durationMs keeps its default, kForever; a stall would then never end, so
        // it must name a duration.
        ++i;
    } else if (fault.kind == FaultKind::Stall) {
        why = "stall needs \"for SECONDS\"";
        return false;
    }
    if (more()) {
        why = "unexpected \"" + std::string(w[i]) + "\"";
        return false;
    }
    return true;
}

}  // namespace

bool parseFaultScript(std::string_view script, std::vector<Fault>& faults, ScriptError& error) {
    std::vector<Fault> parsed;
    unsigned lineNumber = 0;
    std::size_t pos = 0;
    // The "<=" gives an empty script, or one ending in a newline, one last blank pass, which the
    // empty word list skips. A last line without a newline sets pos to size + 1, which ends the
    // loop.
    while (pos <= script.size()) {
        std::size_t end = script.find('\n', pos);
        if (end == std::string_view::npos) {
            end = script.size();
        }
        std::string_view line = script.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
            line = line.substr(0, hash);
        }
        const std::vector<std::string_view> w = words(line);
        if (w.empty()) {
            continue;
        }
        Fault fault;
        fault.line = lineNumber;
        std::string why;
        if (!parseLine(w, fault, why)) {
            error = {lineNumber, why};
            return false;
        }
        // The text is rebuilt from the words, so runs of blanks become single spaces.
        for (std::size_t i = 0; i < w.size(); ++i) {
            fault.text += (i == 0 ? "" : " ");
            fault.text += w[i];
        }
        parsed.push_back(std::move(fault));
    }
    faults.insert(faults.end(), parsed.begin(), parsed.end());
    return true;
}

// All or nothing holds for one script, not for the whole call: when a later file fails, the faults
// of earlier ones are already in `faults`.
bool loadFaults(const std::vector<std::string>& files, const std::vector<std::string>& lines,
                std::vector<Fault>& faults, std::string& why) {
    ScriptError error;
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // A file that does not open has its failbit set without eofbit and is reported here. An
        // empty file sets failbit only on `text` and yields no faults.
        if (!in && !in.eof()) {
            why = "cannot read the fault script " + file;
            return false;
        }
        if (!parseFaultScript(text.str(), faults, error)) {
            why = file + ":" + std::to_string(error.line) + ": " + error.message;
            return false;
        }
    }
    for (const std::string& line : lines) {
        // Each line is a script of its own, numbered from 1, so the message quotes the line
        // instead of its number.
        if (!parseFaultScript(line, faults, error)) {
            why = "fault \"" + line + "\": " + error.message;
            return false;
        }
    }
    return true;
}

}  // namespace vlemu
