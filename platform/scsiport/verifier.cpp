#include "platform/scsiport/verifier.h"

#include <cinttypes>
#include <cstdio>

namespace scsiport {

const char *ViolationName(Violation kind)
{
    switch (kind) {
    case Violation::CompletedTwice: return "completed twice";
    case Violation::UnknownSrb: return "completion of an SRB the port driver does not own";
    case Violation::NeverCompleted: return "never completed";
    case Violation::CallbackOverlap: return "callback entered while another runs";
    case Violation::NotificationOutOfPlace: return "out of place";
    case Violation::PhysicalAddressOutside: return "physical address outside the request";
    case Violation::TouchedAfterCompletion: return "touched after completion";
    case Violation::InvalidSrbStatus: return "invalid SRB status";
    case Violation::InterruptStorm: return "interrupt storm";
    case Violation::BadAddressWord: return "bad address word";
    case Violation::BadArgument: return "bad argument";
    case Violation::DmaOutside: return "DMA outside host memory handed out";
    case Violation::WorkNeverEnds: return "work never ends";
    }
    return "violation";
}

std::string FormatFinding(const Finding &finding)
{
    char head[96];
    if (finding.adapter < 0) {
        std::snprintf(head, sizeof head, "machine");
    } else if (finding.request != 0) {
        std::snprintf(head, sizeof head, "adapter %" PRId32 ", request %" PRIu32, finding.adapter,
                      finding.request);
    } else {
        std::snprintf(head, sizeof head, "adapter %" PRId32, finding.adapter);
    }
    std::string line = head;
    line += ": ";
    line += ViolationName(finding.kind);
    if (!finding.what.empty()) {
        line += ": ";
        line += finding.what;
    }
    return line;
}

void Verifier::Report(Finding finding)
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (findings_.size() >= kMaxFindings) {
        ++dropped_;
        return;
    }
    findings_.push_back(std::move(finding));
}

std::vector<Finding> Verifier::All() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return findings_;
}

std::size_t Verifier::Count() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return findings_.size() + dropped_;
}

std::size_t Verifier::Count(Violation kind) const
{
    std::lock_guard<std::mutex> hold(mutex_);
    std::size_t n = 0;
    for (const Finding &finding : findings_) {
        n += finding.kind == kind ? 1 : 0;
    }
    return n;
}

std::string Verifier::Format() const
{
    std::string out;
    for (const Finding &finding : All()) {
        out += FormatFinding(finding);
        out += '\n';
    }
    std::lock_guard<std::mutex> hold(mutex_);
    if (dropped_ != 0) {
        out += "... and " + std::to_string(dropped_) + " more\n";
    }
    return out;
}

}  // namespace scsiport
