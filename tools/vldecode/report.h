// Texts and images made from a decoded stream: the command listing, the
// summary, the dots as hex text, and page images (PNG, PBM).
#pragma once

#include "vldecode/stream_decoder.h"

#include <filesystem>
#include <string>

namespace vldecode {

// One listing line, without the newline: the offset, the command's name and
// its decoded parameters. `page` is the page the command belongs to, as the
// decoder reports it.
std::string describeCommand(const Command& cmd, const Page* page);

// The page-start commands of a page with their values, in the order sent.
std::string describePageStart(const PageStart& start);

// The summary of a valid stream: totals, then one block per page.
std::string formatSummary(const DecodedStream& stream);

// The dots of every printed page: a line "page N: L lines of B bytes", then
// one line per row with its B bytes in upper-case hex, no spaces.
std::string formatDots(const DecodedStream& stream);
// The same for one page, so that a stream's dots can be written page by page.
std::string formatPageDots(const Page& page);

// Whether a page can be drawn: it needs lines and a known line length.
bool pageDrawable(const Page& page, std::string& why);

// Page images, one pixel per dot, a set dot black. They return false, with
// a reason, when the page cannot be drawn or the file cannot be written.
bool writePagePng(const Page& page, const std::filesystem::path& path, std::string& why);
bool writePagePbm(const Page& page, const std::filesystem::path& path, std::string& why);

}  // namespace vldecode
