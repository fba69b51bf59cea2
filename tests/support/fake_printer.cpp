/*
 * Builds a job with linked context and run-time records, makes status replies with chosen fields,
 * and plays them back through a socket pair whose reading end sits on descriptor 3. Replies start
 * from one base record that agrees with the job's codes and paper, then go out as packets through
 * reply() or, once cut or joined as bytes, through send(). Packets wait in the socket, so a script
 * can be queued before the code that reads it runs on the same thread.
 */
#include "support/fake_printer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "status/back_channel.h"
#include "status/status_module.h"

namespace vltest {

TestJob::TestJob() : context_(makeJobContext()), info_(makeJobInfomation()) {
    if (!context_ || !info_) {
        throw std::runtime_error("no memory for the test job");
    }
    JobContext& cxt = *context_;
    cxt.deviceURI = "usb://Velmora/RV-316K?serial=000";
    cxt.connectType = kConnectUsb;
    cxt.isBidiPrinting = 1;
    cxt.isMonitorPageEnd = 1;
    cxt.printerStatusType = 1;
    cxt.seriseCode = kSeriesCode;
    cxt.modelCode = kModelCode;
    std::strcpy(cxt.printerName, "RV-316K");
    // The two records refer to each other: info_ points at the context here, and the context is
    // given info_ once the fields are filled in.
    info_->jobCxt = &cxt;
    info_->resolutionMode = kResolutionStandard;
    info_->prevPageJobDatFd = -1;
    info_->currentPageJobDatFd = -1;
    PaperInfo& paper = info_->paperInfo;
    std::strcpy(paper.paperName, "DC06");
    paper.mediaType = 10;
    paper.mediaWidthMm = 62;
    paper.pieceCount = 1;
    jobCxtSetJobInfomation(&cxt, info_.get());
}

TestJob::~TestJob() {
    // Members are destroyed in reverse order, info_ before context_, so the context is detached
    // first and does not keep a pointer to a released record.
    jobCxtSetJobInfomation(context_.get(), nullptr);
}

StatusModule& TestJob::withStatusModule() {
    info_->statusModule = vl::makeStatusModule(context());
    if (!info_->statusModule) {
        throw std::runtime_error("no memory for the status record");
    }
    auto communication = std::make_unique<Communication>();
    communication->kind = vl::kCommCups;
    info_->statusModule->communication = communication.release();
    return *info_->statusModule;
}

namespace {
DeviceStatus baseReply(std::uint8_t statusType) {
    DeviceStatus status;
    status.head[0] = 0x80;
    status.head[1] = 0x20;
    status.head[2] = 0x42;
    status.seriesCode = static_cast<std::uint8_t>(kSeriesCode);
    status.modelCode = static_cast<std::uint8_t>(kModelCode);
    // Width 62 and type 10 match the paper record of TestJob; change both places together, or a
    // plain reply would describe other paper than the job's.
    status.mediaWidth = 62;
    status.mediaType = 10;
    status.statusType = statusType;
    return status;
}
}  // namespace

DeviceStatus requestReply(std::uint8_t mediaType, std::uint8_t mediaWidth,
                          std::uint8_t mediaLength) {
    DeviceStatus status = baseReply(0);
    status.mediaType = mediaType;
    status.mediaWidth = mediaWidth;
    status.mediaLength = mediaLength;
    return status;
}

DeviceStatus errorReply(std::uint8_t errorInfo1, std::uint8_t errorInfo2) {
    DeviceStatus status = baseReply(2);
    status.errorInfo1 = errorInfo1;
    status.errorInfo2 = errorInfo2;
    return status;
}

ReplyBytes bytesOf(const DeviceStatus& reply) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&reply);
    return ReplyBytes(p, p + sizeof reply);
}

ReplyBytes join(std::initializer_list<ReplyBytes> parts) {
    ReplyBytes all;
    for (const ReplyBytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

ReplyBytes head(const ReplyBytes& bytes, std::size_t count) {
    // count must not exceed bytes.size(), or the end iterator runs past the vector.
    return ReplyBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

DeviceStatus completedReply() {
    return baseReply(1);
}

DeviceStatus phaseReply(std::uint8_t phase) {
    DeviceStatus status = baseReply(6);
    status.phaseType = phase;
    return status;
}

DeviceStatus notificationReply(std::uint8_t bits) {
    DeviceStatus status = baseReply(5);
    status.notification = bits;
    return status;
}

FakePrinter::FakePrinter() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        throw std::runtime_error("socketpair failed");
    }
    printerFd_ = moveAboveStandard(fds[0]);
    filterFd_ = moveAboveStandard(fds[1]);
    // The filter only reads; its end is closed for writing.
    shutdown(filterFd_, SHUT_WR);
    // The flag belongs to the open socket, not to the number, so the copy placed on 3 is
    // non-blocking too; F_GETFL keeps the other flags.
    fcntl(filterFd_, F_SETFL, fcntl(filterFd_, F_GETFL) | O_NONBLOCK);
    place_.emplace(filterFd_, 3);
}

FakePrinter::~FakePrinter() {
    place_.reset();
    close(filterFd_);
    if (printerFd_ >= 0) {
        close(printerFd_);
    }
}

void FakePrinter::reply(const DeviceStatus& status) {
    send(&status, sizeof(status));
}

void FakePrinter::send(const void* bytes, std::size_t length) {
    // MSG_DONTWAIT makes an overlong script throw, where a blocking send would hang a test whose
    // reader runs later on the same thread. After hangUp() the descriptor is -1 and this throws
    // too.
    if (::send(printerFd_, bytes, length, MSG_DONTWAIT) != static_cast<ssize_t>(length)) {
        throw std::runtime_error("the back channel is full");
    }
}

void FakePrinter::noAnswer(int reads) {
    const std::uint8_t byte = 0;
    for (int read = 0; read < reads; ++read) {
        send(&byte, 1);
    }
}

void FakePrinter::hangUp() {
    if (printerFd_ >= 0) {
        close(printerFd_);
        printerFd_ = -1;
    }
}

bool FakePrinter::hasUnread() const {
    // Stays 0 if ioctl() fails, so a closed descriptor 3 counts as nothing unread.
    int count = 0;
    ioctl(3, FIONREAD, &count);
    return count > 0;
}

}  // namespace vltest
