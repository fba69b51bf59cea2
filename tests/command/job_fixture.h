// A job set up far enough for the command code: a job context with a
// printer-information dictionary, a run-time record and a page spool file.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <string>
#include <vector>

#include "command/cmd_table.h"
#include "command/output_capture.h"
#include "job/job_infomation.h"
#include "settings/job_context.h"
#include "support/spool_file.h"
#include "support/support.h"

namespace vltest {

// A printer-information dictionary whose CommandList holds `commands`.
inline plist_t makePrinterInfo(const std::vector<std::string>& commands) {
    plist_t dict = plist_new_dict();
    plist_t list = plist_new_array();
    for (const std::string& name : commands) {
        plist_array_append_item(list, plist_new_string(name.c_str()));
    }
    plist_dict_set_item(dict, "CommandList", list);
    return dict;
}

inline void setUInt(plist_t dict, const char* key, std::uint64_t value) {
    plist_dict_set_item(dict, key, plist_new_uint(value));
}

// Every command name of the language.
inline const std::vector<std::string> kAllCommands = {
    "cmdInvalid",         "cmdPrint",
    "cmdPrintFeeding",    "cmdInitialize",
    "cmdStatusRequest",   "cmdMode",
    "cmdCutLabel",        "cmdSetMargin",
    "cmdExtMode",         "cmdPrintInfoRV",
    "cmdPrintInfoLX",     "cmdPrintMode",
    "cmdRasterDCL",       "cmdRasterMonochrome",
    "cmdSetBps",          "cmdChangeMode",
    "cmdCompressionMode", "cmdZeroRaster",
};

// Job context, run-time record and command table of one test job. The
// dictionary passes to the job context, which releases it.
class TestJob {
  public:
    explicit TestJob(plist_t printerInfo) {
        jobCxt_ = makeJobContext();
        info_ = makeJobInfomation();
        jobCxt_->printerInfo = printerInfo;
        info_->jobCxt = jobCxt_.get();
        info_->resolutionMode = kResolutionStandard;
        info_->currentPageJobDatFd = spool_.fd();
        info_->prevPageJobDatFd = -1;
        jobCxtSetJobInfomation(jobCxt_.get(), info_.get());
    }
    ~TestJob() {
        termCmd(jobCxt_.get());
        jobCxtSetJobInfomation(jobCxt_.get(), nullptr);
    }
    TestJob(const TestJob&) = delete;
    TestJob& operator=(const TestJob&) = delete;

    JobContext* cxt() { return jobCxt_.get(); }
    JobInfomation* info() { return info_.get(); }
    SpoolFile& spool() { return spool_; }
    CmdInfomation* table() {
        CmdInfomation* table = nullptr;
        jobCxtGetCmdInfomation(jobCxt_.get(), &table);
        return table;
    }

  private:
    SpoolFile spool_;
    JobContextPtr jobCxt_;
    JobInfomationPtr info_;
};

}  // namespace vltest
