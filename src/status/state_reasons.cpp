#include "status/state_reasons.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "job/message_text.h"

namespace {

// The sender thread reports printer errors while the main thread may clear
// them; both go through this record.
struct JobReasons {
    std::mutex mutex;
    std::vector<std::string> raised;  // guarded by mutex, in the order raised
    std::string errorReason;          // guarded by mutex
};

JobReasons& jobReasons() {
    static JobReasons reasons;
    return reasons;
}

}  // namespace

namespace vl {

void noteRaisedReason(const std::string& keyword) {
    if (keyword.empty()) {
        return;
    }
    JobReasons& reasons = jobReasons();
    const std::lock_guard<std::mutex> lock(reasons.mutex);
    if (std::find(reasons.raised.begin(), reasons.raised.end(), keyword) == reasons.raised.end()) {
        reasons.raised.push_back(keyword);
    }
}

void removeRaisedReasons() {
    JobReasons& reasons = jobReasons();
    const std::lock_guard<std::mutex> lock(reasons.mutex);
    for (const std::string& keyword : reasons.raised) {
        std::fprintf(stderr, "STATE: -%s\n", keyword.c_str());
    }
    reasons.raised.clear();
}

void setJobErrorReason(const std::string& text) {
    JobReasons& reasons = jobReasons();
    const std::lock_guard<std::mutex> lock(reasons.mutex);
    if (reasons.errorReason.empty()) {
        reasons.errorReason = vl::printable(text);
    }
}

void writeJobErrorReason() {
    JobReasons& reasons = jobReasons();
    const std::lock_guard<std::mutex> lock(reasons.mutex);
    if (!reasons.errorReason.empty()) {
        std::fprintf(stderr, "ERROR: %s\n", reasons.errorReason.c_str());
    }
}

}  // namespace vl
