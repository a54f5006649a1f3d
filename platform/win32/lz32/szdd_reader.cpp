#include "platform/win32/lz32/szdd_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win32/kernel32/io.h"

namespace win32::lz {

SzddReader::SzddReader(int fd, long streamStart, const SzddHeader &header)
    : fd_(fd), streamStart_(streamStart), header_(header),
      in_(new std::uint8_t[kInChunk + kMaxGroupInput]), out_(new std::uint8_t[kOutSize])
{
}

bool SzddReader::Restart()
{
    if (_lseek(fd_, streamStart_, SEEK_SET) != streamStart_) {
        return false;
    }
    state_ = LzssState{};
    inPos_ = inEnd_ = 0;
    inEof_ = false;
    outRead_ = outWrite_ = 0;
    expanded_ = 0;
    position_ = 0;
    return true;
}

// Expands the next run of bytes once everything expanded has been handed out.
ReadStatus SzddReader::Fill()
{
    if (outWrite_ > kWindowSize) {
        std::memmove(out_.get(), out_.get() + outWrite_ - kWindowSize, kWindowSize);
        outRead_ = outWrite_ = kWindowSize;
    }
    std::uint32_t remaining = header_.expandedSize - expanded_;
    std::uint8_t *const start = out_.get() + outWrite_;
    std::uint8_t *const stop = start + std::min<std::size_t>(kOutChunk, remaining);
    std::uint8_t *op = start;
    while (op < stop) {
        const std::uint8_t *ip = in_.get() + inPos_;
        LzssExpand(state_, ip, in_.get() + inEnd_, op, stop, out_.get());
        inPos_ = static_cast<std::size_t>(ip - in_.get());
        if (op >= stop) {
            break;
        }
        // The input ran short of the next item: keep what is left of it and
        // read the next chunk behind.
        if (inEof_) {
            return ReadStatus::Truncated;
        }
        std::size_t left = inEnd_ - inPos_;
        std::memmove(in_.get(), in_.get() + inPos_, left);
        inPos_ = 0;
        inEnd_ = left;
        int got = _read(fd_, in_.get() + left, kInChunk);
        if (got < 0) {
            return ReadStatus::IoError;
        }
        inEnd_ += static_cast<std::size_t>(got);
        if (got == 0) {
            inEof_ = true;
        }
    }
    // The last item may reach past the expanded size; those bytes are not
    // part of the file.
    std::size_t made = std::min<std::size_t>(static_cast<std::size_t>(op - start), remaining);
    outWrite_ += made;
    expanded_ += static_cast<std::uint32_t>(made);
    return ReadStatus::Ok;
}

ReadStatus SzddReader::Next(const std::uint8_t *&data, std::size_t &size)
{
    if (failure_ != ReadStatus::Ok) {
        return failure_;
    }
    if (outRead_ == outWrite_) {
        if (expanded_ == header_.expandedSize) {
            return ReadStatus::End;
        }
        ReadStatus status = Fill();
        if (status != ReadStatus::Ok) {
            failure_ = status;
            return status;
        }
    }
    data = out_.get() + outRead_;
    size = outWrite_ - outRead_;
    outRead_ = outWrite_;
    position_ += static_cast<std::uint32_t>(size);
    return ReadStatus::Ok;
}

ReadStatus SzddReader::Read(void *buffer, std::size_t count, std::size_t &done)
{
    auto *dst = static_cast<std::uint8_t *>(buffer);
    done = 0;
    while (done < count) {
        if (outRead_ == outWrite_) {
            const std::uint8_t *data = nullptr;
            std::size_t size = 0;
            ReadStatus status = Next(data, size);
            if (status != ReadStatus::Ok) {
                return (done > 0 && status == ReadStatus::End) ? ReadStatus::Ok : status;
            }
            // Give the bytes back to the buffer so they can be taken in part.
            outRead_ -= size;
            position_ -= static_cast<std::uint32_t>(size);
        }
        std::size_t n = std::min(count - done, outWrite_ - outRead_);
        std::memcpy(dst + done, out_.get() + outRead_, n);
        outRead_ += n;
        position_ += static_cast<std::uint32_t>(n);
        done += n;
    }
    return ReadStatus::Ok;
}

ReadStatus SzddReader::SeekTo(std::uint32_t position)
{
    if (position > header_.expandedSize) {
        return ReadStatus::IoError;
    }
    std::size_t buffered = outWrite_ - outRead_;
    std::size_t back = outRead_;  // bytes handed out that are still in the buffer
    if (position >= position_ && position - position_ <= buffered) {
        outRead_ += position - position_;
        position_ = position;
        return ReadStatus::Ok;
    }
    if (position < position_ && position_ - position <= back) {
        outRead_ -= position_ - position;
        position_ = position;
        return ReadStatus::Ok;
    }
    if (position < position_) {
        if (!Restart()) {
            failure_ = ReadStatus::IoError;
            return failure_;
        }
        failure_ = ReadStatus::Ok;
    }
    std::uint8_t sink[4096];
    while (position_ < position) {
        std::size_t done = 0;
        std::size_t want = std::min<std::size_t>(sizeof(sink), position - position_);
        ReadStatus status = Read(sink, want, done);
        if (status != ReadStatus::Ok) {
            return status;
        }
    }
    return ReadStatus::Ok;
}

}  // namespace win32::lz
