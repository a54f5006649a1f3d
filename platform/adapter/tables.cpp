// The IOP's tables: the hardware resource table (one entry per bus adapter
// port), the logical configuration table (ports and the devices behind
// them) with its change notification, and the parameter groups read by
// UtilParamsGet.
#include <algorithm>
#include <cstring>

#include "platform/adapter/adapter.h"
#include "platform/adapter/adapter_internal.h"

namespace adapter {

using namespace wire;

namespace {

constexpr std::uint16_t kOpFieldGet = 0x0001;
// These statuses go into the result block of one operation; the message's own reply can still
// report success.
constexpr std::uint8_t kParamsOk = 0x00;
constexpr std::uint8_t kParamsInvalidGroup = 0x07;
constexpr std::uint8_t kParamsInvalidOperation = 0x08;
constexpr std::uint8_t kParamsNoSuchField = 0x0A;
// Bounds the stack copy of the host's operation list, so the length must be checked against it
// before the DMA.
constexpr std::uint32_t kMaxOperationList = 1024;
constexpr std::uint32_t kMaxResult = 1024;

// One parameter value in the byte order it has on the wire, little-endian for numbers. `size` is
// the count of bytes copied into the result and may not exceed the 16 of the array.
struct Field {
    std::uint8_t bytes[16];
    std::uint8_t size;
};

Field U8(std::uint8_t v)
{
    return Field{{v}, 1};
}
Field U16(std::uint16_t v)
{
    Field f{{}, 2};
    PutLe16(f.bytes, v);
    return f;
}
Field U32(std::uint32_t v)
{
    Field f{{}, 4};
    PutLe32(f.bytes, v);
    return f;
}
Field U64(std::uint64_t v)
{
    Field f{{}, 8};
    PutLe32(f.bytes, static_cast<std::uint32_t>(v));
    PutLe32(f.bytes + 4, static_cast<std::uint32_t>(v >> 32));
    return f;
}
// Pads with zeros and cuts what is too long, with no terminator when the text fills the field:
// "SCSI0" in 12 bytes is followed by seven zeros.
Field Text(const std::string &t, std::uint8_t size)
{
    Field f{{}, size};
    std::memcpy(f.bytes, t.data(), std::min<std::size_t>(t.size(), size));
    return f;
}

void PutTag(std::uint8_t *out, const std::string &name)
{
    std::memset(out, 0, 8);
    std::memcpy(out, name.data(), std::min<std::size_t>(name.size(), 8));
}

}  // namespace

// Writes to the single buffer that starts at element `first`. A buffer too small for the data is
// no error: 100 bytes for a buffer of 64 store 64, set *written to 64 and return true. *written is
// set before the transfer, so it counts as moved only when the result is true.
bool Adapter::WriteBuffer(const SgList &list, std::size_t first, const std::uint8_t *data,
                          std::uint32_t length, std::uint32_t *written)
{
    std::size_t last = list.BufferEnd(first);
    std::uint64_t room = 0;
    for (std::size_t i = first; i < last; ++i)
        room += list.elements[i].length;
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, length));
    *written = n;
    bool ok = DmaToSgl(bus_, list, first, last, 0, data, n);
    if (!ok) {
        ++stats_.dma_refused;
        Trace(TraceEvent::Kind::DmaRefused, list.count ? list.elements[first].address : 0);
    }
    return ok;
}

// Answers with the whole table built in the slot's staging buffer. The state is checked before the
// message is parsed, so a request in the wrong state gets that error even if its list is bad too.
void Adapter::ExecHrtGet(std::uint32_t index)
{
    Slot &s = *slots_[index];
    std::uint32_t sgl_offset = s.message[0] >> 4;
    if (state_ != i2o::kStateHold && state_ != i2o::kStateReady &&
        state_ != i2o::kStateOperational) {
        BeginReply(s, 5, i2o::kReqErrorNoData, i2o::kDscInappropriateFunction);
        return QueueReply(index);
    }
    if (sgl_offset == 0 || !ParseSgList(s.message.data(), s.words, sgl_offset, &s.sgl) ||
        s.sgl.count == 0) {
        BeginReply(s, 5, i2o::kReqErrorNoData, i2o::kDscInvalidParameter);
        return QueueReply(index);
    }
    std::uint32_t size =
        i2o::kHrtHeaderBytes + i2o::kHrtEntryBytes * static_cast<std::uint32_t>(ports_.size());
    // Clears what an earlier request left in the slot's buffer, so bytes not set below reach the
    // host as zero.
    s.staging.assign(size, 0);
    std::uint8_t *t = s.staging.data();
    PutLe16(t, static_cast<std::uint16_t>(ports_.size()));
    t[2] = i2o::kHrtEntryBytes / 4;  // entry length in words
    t[3] = 0;                        // HRT version
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        std::uint8_t *e = t + i2o::kHrtHeaderBytes + i2o::kHrtEntryBytes * i;
        const std::int32_t hrt_index = ports_[i].config.hrt_index;
        // A negative configured index means none was given, and the port's position in the list is
        // used instead.
        const std::uint32_t port_index = hrt_index >= 0 ? static_cast<std::uint32_t>(hrt_index) : static_cast<std::uint32_t>(i);
        // Port index 2 with TID 0x010 gives 0x00020010.
        PutLe32(e, (port_index << 16) | ports_[i].tid);
        // Controlling TID, adapter state 0 (ok), bus number, bus type (local).
        PutLe32(e + 4, (ports_[i].tid & 0xFFFu) | (static_cast<std::uint32_t>(i) << 16));
        PutLe32(e + 8, ports_[i].config.initiator_id);
    }
    std::uint32_t written = 0;
    Answer(AnswerPoint::Hrt, t, size);
    bool ok = WriteBuffer(s.sgl, 0, t, size, &written);
    BeginReply(s, 5, ok ? i2o::kReqSuccess : i2o::kReqErrorNoData,
               ok ? 0 : i2o::kDscInvalidParameter);
    QueueReply(index);
}

// Answers at once or parks the request. A host that sends the indicator it last saw waits until
// the table differs from it; zero, an old value or a message too short to hold the word is
// answered immediately.
void Adapter::ExecLctNotify(std::uint32_t index)
{
    Slot &s = *slots_[index];
    if (state_ != i2o::kStateHold && state_ != i2o::kStateReady &&
        state_ != i2o::kStateOperational) {
        BeginReply(s, 5, i2o::kReqErrorNoData, i2o::kDscInappropriateFunction);
        return QueueReply(index);
    }
    std::uint32_t indicator = s.words >= 6 ? MessageWord(s.message, 5) : 0;
    if (indicator != 0 && indicator == lct_indicator_) {
        // No reply is queued here, so the slot stays taken until LctChanged gets to it.
        lct_waiters_.push_back(index);  // answered when the table changes
        return;
    }
    AnswerLctNotify(index);
}

// Builds the table as it is now, both for a fresh request and for a parked one. The list is parsed
// only here, so a parked request with a bad list is refused when the table changes, not when it
// arrives.
void Adapter::AnswerLctNotify(std::uint32_t index)
{
    Slot &s = *slots_[index];
    // A message without the filter word asks for all classes.
    std::uint32_t class_filter = s.words >= 5 ? MessageWord(s.message, 4) : 0xFFFFFFFF;
    std::uint32_t sgl_offset = s.message[0] >> 4;
    if (sgl_offset == 0 || !ParseSgList(s.message.data(), s.words, sgl_offset, &s.sgl) ||
        s.sgl.count == 0) {
        BeginReply(s, 5, i2o::kReqErrorNoData, i2o::kDscInvalidParameter);
        return QueueReply(index);
    }
    auto wanted = [&](std::uint16_t cls) {
        return class_filter == 0xFFFFFFFF || (class_filter & 0xFFF) == cls;
    };
    // This count sizes the staging buffer, and the loops below write through `e` without a bound.
    // Both passes must therefore select entries by the same conditions.
    std::size_t entries = 0;
    for (std::size_t i = 0; i < ports_.size(); ++i)
        entries += wanted(kClassBusAdapterPort);
    for (auto &d : devices_)
        entries += d->presence == Device::Presence::Visible && wanted(d->config.device_class);
    std::uint32_t size =
        i2o::kLctHeaderBytes + i2o::kLctEntryBytes * static_cast<std::uint32_t>(entries);
    s.staging.assign(size, 0);
    std::uint8_t *t = s.staging.data();
    // The size given is that of the full table even when the host's buffer cuts it short; the
    // reply carries the bytes written, so the host can tell the two apart.
    PutLe32(t, (size / 4) | (1u << 28));  // table size in words, LCT version 1
    PutLe32(t + 8, lct_indicator_);
    std::uint8_t *e = t + i2o::kLctHeaderBytes;
    auto entry = [&](std::uint16_t tid, std::uint16_t cls, std::uint16_t user, std::uint16_t parent,
                     std::uint32_t changed, const std::string &tag) {
        PutLe32(e, (i2o::kLctEntryBytes / 4) | (static_cast<std::uint32_t>(tid) << 16));
        PutLe32(e + 4, changed);
        // Class 0x010 with organization 0x1B gives 0x001B1010.
        PutLe32(e + 12,
                cls | (1u << 12) | (static_cast<std::uint32_t>(config_.organization_id) << 16));
        // User TID in bits 0-11, parent TID in bits 12-23: user 0xFFF and parent 0x005 give
        // 0x00005FFF.
        PutLe32(e + 20, (user & 0xFFFu) | (static_cast<std::uint32_t>(parent & 0xFFF) << 12));
        PutTag(e + 24, tag);
        e += i2o::kLctEntryBytes;
    };
    for (std::size_t i = 0; i < ports_.size(); ++i)
        if (wanted(kClassBusAdapterPort))
            entry(ports_[i].tid, kClassBusAdapterPort, kTidUnclaimed, 0, 1,
                  "BUS" + std::to_string(i));
    for (auto &d : devices_)
        if (d->presence == Device::Presence::Visible && wanted(d->config.device_class))
            entry(d->tid, d->config.device_class, d->user_tid, ports_[d->port].tid,
                  d->change_indicator, d->config.name);
    std::uint32_t written = 0;
    Answer(AnswerPoint::Lct, t, size);
    bool ok = WriteBuffer(s.sgl, 0, t, size, &written);
    BeginReply(s, 6, ok ? i2o::kReqSuccess : i2o::kReqErrorNoData,
               ok ? 0 : i2o::kDscInvalidParameter);
    PutLe32(s.reply + 20, written);
    QueueReply(index);
}

// The indicator must rise before the waiters are answered, since their tables carry the new value.
void Adapter::LctChanged()
{
    ++lct_indicator_;
    Trace(TraceEvent::Kind::LctChanged, lct_indicator_);
    std::vector<std::uint32_t> waiting;
    waiting.swap(lct_waiters_);
    // A parked slot that is no longer busy has no request left to answer.
    for (std::uint32_t index : waiting)
        if (slots_[index]->busy)
            AnswerLctNotify(index);
    // Hands the vector's storage back, so that parking the next request need not allocate again.
    lct_waiters_.swap(waiting);
    lct_waiters_.clear();
}

// The list holds two buffers: first the operations to read, then room for the results. Operations
// are copied in, run one by one into a local result area and written out together. A malformed
// message or operation list refuses the whole request, while an unknown operation, group or field
// only marks its own result block.
void Adapter::UtilParamsGet(std::uint32_t index)
{
    Slot &s = *slots_[index];
    std::uint32_t sgl_offset = s.message[0] >> 4;
    auto refuse = [&] {
        BeginReply(s, 5, i2o::kReqErrorNoData, i2o::kDscInvalidParameter);
        QueueReply(index);
    };
    if (sgl_offset == 0 || !ParseSgList(s.message.data(), s.words, sgl_offset, &s.sgl) ||
        s.sgl.count < 2)
        return refuse();
    // The result buffer starts where the operation list ends; if nothing follows, there is nowhere
    // to write.
    std::size_t list_end = s.sgl.BufferEnd(0);
    if (list_end >= s.sgl.count)
        return refuse();
    std::uint8_t ops[kMaxOperationList] = {};
    std::uint64_t list_length = 0;
    for (std::size_t i = 0; i < list_end; ++i)
        list_length += s.sgl.elements[i].length;
    // The list needs its 4-byte header, which holds the operation count, and must fit in `ops`.
    if (list_length < 4 || list_length > kMaxOperationList)
        return refuse();
    if (!DmaFromSgl(bus_, s.sgl, 0, list_end, 0, ops, static_cast<std::size_t>(list_length)))
        return refuse();

    // Fields of the groups this addressee offers.
    int port = FindPort(s.target);
    Device *device = s.target ? FindDevice(s.target, true) : nullptr;
    // Fills `out` with the group's fields in index order and returns their number, or -1 for a
    // group the target lacks. `out` must have room for the largest group; the caller's array holds
    // 8 and the largest here has 5.
    auto group_fields = [&](std::uint16_t group, Field *out) -> int {
        if (s.target == 0) {
            if (group == 0x8000) {
                out[0] = U32(config_.status_area_offset);
                out[1] = U32(config_.window_length);
                out[2] = U32(config_.frames_offset);
                return 3;
            }
            if (group == 0x0000) {
                out[0] = U16(config_.organization_id);
                out[1] = U16(0xA501);
                // The cache in bytes; a cache of 4 GiB or more reads as
                // the largest count the field holds, not wrapped.
                out[2] = U32(static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(std::uint64_t{config_.hardware.cache_mb} << 20, 0xFFFFFFFFu)));
                return 3;
            }
        } else if (port >= 0) {
            const PortConfig &pc = ports_[port].config;
            if (group == 0x0000) {
                out[0] = U8(pc.bus_type);
                out[1] = U8(0);
                out[2] = U16(0);
                out[3] = Text("SCSI" + std::to_string(port), 12);
                return 4;
            }
            if (group == 0x0200) {
                out[0] = U32(pc.bus_type == 0x10 ? 2 : 1);  // wide or narrow
                out[1] = U32(pc.initiator_id);
                out[2] = U32(pc.bus_type == 0x10 ? 32 : 16);
                return 3;
            }
        } else if (device && group == 0x0000) {
            out[0] = U8(0);  // direct access
            out[1] = U8(0);
            out[2] = U16(0);
            out[3] = U32(kBlockSize);
            out[4] = U64(device->disk.Image().Blocks() * kBlockSize);
            return 5;
        }
        return -1;
    };

    std::uint8_t result[kMaxResult] = {};
    // The first four bytes are kept for the block count, known only after the loop.
    std::uint32_t at = 4, count = 0;
    std::uint32_t operations = Le16(ops);
    std::uint32_t pos = 4;
    for (std::uint32_t op = 0; op < operations; ++op) {
        // The operation count comes from the host, so each 6-byte operation header is checked
        // against the bytes received.
        if (pos + 6 > list_length)
            return refuse();
        std::uint16_t operation = Le16(ops + pos);
        std::uint16_t group = Le16(ops + pos + 2);
        std::uint16_t field_count = Le16(ops + pos + 4);
        pos += 6;
        // 0xFFFF asks for all fields of the group, and no field indexes follow it.
        std::uint32_t listed = field_count == 0xFFFF ? 0 : field_count;
        // Three listed fields from position 10 need a list of at least 16 bytes.
        if (pos + 2 * listed > list_length)
            return refuse();
        Field fields[8];
        int n = group_fields(group, fields);
        std::uint8_t status = kParamsOk;
        std::uint32_t block = at;
        // Values start after the block's own 4-byte header, written once its length is known.
        std::uint32_t value = block + 4;
        if (operation != kOpFieldGet) {
            status = kParamsInvalidOperation;
        } else if (n < 0) {
            status = kParamsInvalidGroup;
        } else {
            for (std::uint32_t k = 0;
                 k < (field_count == 0xFFFF ? static_cast<std::uint32_t>(n) : listed); ++k) {
                std::uint32_t which = field_count == 0xFFFF ? k : Le16(ops + pos + 2 * k);
                if (which >= static_cast<std::uint32_t>(n)) {
                    status = kParamsNoSuchField;
                    // Drops the values gathered so far, so a block with a bad field index is its
                    // header alone.
                    value = block + 4;
                    break;
                }
                if (value + fields[which].size > kMaxResult)
                    break;
                std::memcpy(result + value, fields[which].bytes, fields[which].size);
                value += fields[which].size;
            }
        }
        // Skips the indexes even when the operation failed, since the next operation starts behind
        // them.
        pos += 2 * listed;
        // Blocks are counted in words: a block at 4 with one 1-byte field ends at 9, is rounded to
        // 12 and has length 2.
        value = (value + 3) & ~3u;
        // A block that does not fit is left out with all that follow; `at` and `count` still
        // describe the complete blocks before it.
        if (value > kMaxResult)
            break;
        PutLe16(result + block, static_cast<std::uint16_t>((value - block) / 4));
        result[block + 2] = status;
        result[block + 3] = 0;
        at = value;
        ++count;
    }
    PutLe16(result, static_cast<std::uint16_t>(count));
    std::uint32_t written = 0;
    Answer(AnswerPoint::ParamsResult, result, at);
    bool ok = WriteBuffer(s.sgl, list_end, result, at, &written);
    BeginReply(s, 5, ok ? i2o::kReqSuccess : i2o::kReqErrorNoData,
               ok ? 0 : i2o::kDscInvalidParameter);
    QueueReply(index);
}

}  // namespace adapter
