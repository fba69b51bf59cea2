// What the job tells the printing system about itself beyond single lines:
// the printer-state reasons it raised, so that it can remove them again, and
// the reason the job failed, said once more at exit.
//
// cupsd keeps a reason set with "STATE: keyword" until "STATE: -keyword"
// removes it; an empty "STATE:" line leaves it standing. The last ERROR:
// line before a failing exit is what the job's users see as its reason.
#pragma once

#include <string>

namespace vl {

// Remembers a reason this job set with a STATE: line. Empty keywords are not
// reasons. Safe from any thread.
void noteRaisedReason(const std::string& keyword);

// Writes "STATE: -keyword" for every reason the job raised and forgets them:
// when the printer reports no error, at job end and on cancel.
void removeRaisedReasons();

// Remembers why the job fails ("No paper of the RV-316K fits ..."), to be
// written at exit; the first reason given stays. Safe from any thread.
void setJobErrorReason(const std::string& text);

// Writes "ERROR: reason" when a reason was given. At exit, before the empty
// ERROR: line.
void writeJobErrorReason();

}  // namespace vl
