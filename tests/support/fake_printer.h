// A job set up for printer status, and a scripted printer on the printing
// system's back channel (descriptor 3), for the status and transmission
// tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "job/job_infomation.h"
#include "settings/job_context.h"
#include "status/device_status.h"
#include "support/descriptors.h"

namespace vltest {

// Series and model codes of the test printer.
inline constexpr char kSeriesCode = '4';
inline constexpr char kModelCode = 'r';

// A bidirectional USB job of status dialect 1 with its run-time record
// attached. Its paper record is a 62 mm continuous roll named "DC06".
struct TestJob {
    TestJob();
    ~TestJob();
    TestJob(const TestJob&) = delete;
    TestJob& operator=(const TestJob&) = delete;

    JobContext* context() { return context_.get(); }
    JobInfomation& info() { return *info_; }
    // Gives the job its status record, reading the replies from the
    // printing system's back channel (descriptor 3, where a FakePrinter
    // sits). The job owns the record.
    StatusModule& withStatusModule();

    JobContextPtr context_;
    JobInfomationPtr info_;
};

// Replies of the test printer.
DeviceStatus requestReply(std::uint8_t mediaType, std::uint8_t mediaWidth,
                          std::uint8_t mediaLength = 0);
DeviceStatus errorReply(std::uint8_t errorInfo1, std::uint8_t errorInfo2);
DeviceStatus completedReply();
DeviceStatus phaseReply(std::uint8_t phase);
DeviceStatus notificationReply(std::uint8_t bits);

// Replies as bytes on the back channel, whole, cut or joined.
using ReplyBytes = std::vector<std::uint8_t>;
ReplyBytes bytesOf(const DeviceStatus& reply);
ReplyBytes join(std::initializer_list<ReplyBytes> parts);
// The first `count` bytes.
ReplyBytes head(const ReplyBytes& bytes, std::size_t count);

// The printer end of the back channel, on descriptor 3 and non-blocking as
// the printing system hands it over. It is a packet socket, so that each
// queued item is taken by exactly one read: a script of replies and silent
// reads plays back one item per read.
class FakePrinter {
  public:
    FakePrinter();
    ~FakePrinter();
    FakePrinter(const FakePrinter&) = delete;
    FakePrinter& operator=(const FakePrinter&) = delete;

    // Queues one reply.
    void reply(const DeviceStatus& status);
    // Queues raw bytes for one read (short or garbage replies).
    void send(const void* bytes, std::size_t length);
    // Queues `reads` reads that bring no whole reply (each a 1-byte answer),
    // so that a wait spends its time without waiting for real.
    void noAnswer(int reads = 1);
    // Ends the channel: every later read sees the end of the stream at once.
    void hangUp();
    // True while something queued has not been read.
    bool hasUnread() const;

  private:
    int printerFd_ = -1;
    int filterFd_ = -1;
    std::optional<PlaceFd> place_;
};

}  // namespace vltest
