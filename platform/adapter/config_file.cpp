#include "platform/adapter/config_file.h"

#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <toml++/toml.h>

namespace adapter {

namespace {

struct Fault {
    FaultConfig::Kind kind;
    const char *name;
};

constexpr Fault kFaultNames[] = {
    {FaultConfig::Kind::NoFreeFrame, "no_free_frame"},
    {FaultConfig::Kind::DropReply, "drop_reply"},
    {FaultConfig::Kind::DelayReply, "delay_reply"},
    {FaultConfig::Kind::FailReply, "fail_reply"},
    {FaultConfig::Kind::ErrorReply, "error_reply"},
    {FaultConfig::Kind::StatusNever, "status_never"},
    {FaultConfig::Kind::OutboundInitNever, "outbound_init_never"},
    {FaultConfig::Kind::ResetRefused, "reset_refused"},
    {FaultConfig::Kind::SysTabRefused, "systab_refused"},
    {FaultConfig::Kind::SysEnableRefused, "sys_enable_refused"},
    {FaultConfig::Kind::Blink, "blink"},
    {FaultConfig::Kind::SpuriousStatus, "spurious_status"},
    {FaultConfig::Kind::MediumError, "medium_error"},
    {FaultConfig::Kind::DeviceAppear, "device_appear"},
    {FaultConfig::Kind::DeviceVanish, "device_vanish"},
    {FaultConfig::Kind::PowerLoss, "power_loss"},
};

// A failure while reading; carries the finished message.
struct Refusal {
    std::string message;
};

template <typename T> constexpr std::int64_t Largest()
{
    if constexpr (sizeof(T) >= sizeof(std::int64_t))
        return std::numeric_limits<std::int64_t>::max();
    else
        return static_cast<std::int64_t>(std::numeric_limits<T>::max());
}

// Reads the keys of one table, remembering which were used, so that what
// is left over can be refused as unknown.
class Reader {
  public:
    Reader(const toml::table &table, std::string where, const std::string &source)
        : table_(table), where_(std::move(where)), source_(source)
    {
    }

    [[noreturn]] void Fail(const toml::node *node, const std::string &what) const
    {
        std::ostringstream m;
        m << source_ << ":" << (node ? node->source().begin.line : table_.source().begin.line)
          << ": " << what;
        throw Refusal{m.str()};
    }

    const toml::node *Get(const char *key)
    {
        used_.insert(key);
        return table_.get(key);
    }

    template <typename T>
    void Int(const char *key, T *out, std::int64_t min = 0, std::int64_t max = Largest<T>())
    {
        const toml::node *n = Get(key);
        if (!n)
            return;
        // Only an integer node is read as one: toml++ converts a float to
        // an integer unchecked, out of range too.
        const auto v = n->is_integer() ? n->value<std::int64_t>() : std::nullopt;
        if (!v)
            Fail(n, std::string(key) + " must be an integer");
        if (*v < min || *v > max)
            Fail(n, std::string(key) + " must be " + std::to_string(min) + " to " +
                        std::to_string(max));
        *out = static_cast<T>(*v);
    }
    void Bool(const char *key, bool *out)
    {
        const toml::node *n = Get(key);
        if (!n)
            return;
        if (!n->is_boolean())
            Fail(n, std::string(key) + " must be true or false");
        *out = *n->value<bool>();
    }
    void String(const char *key, std::string *out)
    {
        const toml::node *n = Get(key);
        if (!n)
            return;
        if (!n->is_string())
            Fail(n, std::string(key) + " must be a text in quotes");
        *out = *n->value<std::string>();
    }
    void Number(const char *key, double *out)
    {
        const toml::node *n = Get(key);
        if (!n)
            return;
        if (!n->is_number())
            Fail(n, std::string(key) + " must be a number");
        *out = *n->value<double>();
    }
    template <typename T> void IntList(const char *key, std::vector<T> *out, std::int64_t max)
    {
        const toml::node *n = Get(key);
        if (!n)
            return;
        const toml::array *a = n->as_array();
        if (!a)
            Fail(n, std::string(key) + " must be a list of integers");
        out->clear();
        for (const toml::node &e : *a) {
            const auto v = e.is_integer() ? e.value<std::int64_t>() : std::nullopt;
            if (!v || *v < 0 || *v > max)
                Fail(&e, std::string(key) + " holds a value that is not an integer of 0 to " +
                             std::to_string(max));
            out->push_back(static_cast<T>(*v));
        }
    }
    // Calls `each` for every table of the array of tables `key`.
    template <typename F> void Tables(const char *key, F each)
    {
        const toml::node *n = Get(key);
        if (!n)
            return;
        const toml::array *a = n->as_array();
        if (!a || !a->is_array_of_tables())
            Fail(n, std::string(key) + " must be written as [[" + where_ + "." + key + "]]");
        for (const toml::node &e : *a)
            each(*e.as_table());
    }
    const toml::table *Table(const char *key)
    {
        const toml::node *n = Get(key);
        if (!n)
            return nullptr;
        if (!n->is_table())
            Fail(n, std::string(key) + " must be a table [" + where_ + "." + key + "]");
        return n->as_table();
    }
    void Done() const
    {
        for (auto &&[k, v] : table_)
            if (!used_.count(std::string(k.str())))
                Fail(&v, "unknown key '" + std::string(k.str()) + "' in [" + where_ + "]");
    }
    const toml::table &table() const { return table_; }

  private:
    const toml::table &table_;
    std::string where_;
    const std::string &source_;
    std::set<std::string> used_;
};

std::string Resolve(const std::string &base, const std::string &path)
{
    if (path.empty() || path[0] == '/' || base.empty())
        return path;
    return base + "/" + path;
}

void ReadDevice(const toml::table &t, const std::string &source, const std::string &base,
                DeviceConfig *d)
{
    Reader r(t, "adapter.port.device", source);
    r.String("name", &d->name);
    r.Int("tid", &d->tid, 0, 0xFFE);
    if (const toml::node *n = r.Get("class")) {
        auto text = n->value<std::string>();
        if (n->is_string() && *text == "block")
            d->device_class = kClassBlockStorage;
        else if (n->is_string() && *text == "scsi")
            d->device_class = kClassScsiPeripheral;
        else
            r.Fail(n, "class must be \"block\" or \"scsi\"");
    }
    r.Int("user_tid", &d->user_tid, 0, 0xFFF);
    r.Bool("present", &d->present);
    r.String("image", &d->image);
    if (d->image.empty())
        r.Fail(nullptr, "a device needs an image");
    d->image = Resolve(base, d->image);
    r.Int("blocks", &d->blocks, 0, std::int64_t{1} << 40);
    r.Bool("write_cache", &d->write_cache);
    r.Int("cache_blocks", &d->cache_blocks, 1, kMaxCacheBlocks);
    r.String("vendor", &d->vendor);
    r.String("product", &d->product);
    r.String("revision", &d->revision);
    r.String("serial", &d->serial);
    r.Done();
}

void ReadFault(const toml::table &t, const std::string &source, FaultConfig *f)
{
    Reader r(t, "adapter.fault", source);
    const toml::node *kind = r.Get("kind");
    if (!kind)
        r.Fail(nullptr, "a fault needs a kind");
    auto name = kind->value<std::string>();
    bool known = false;
    for (const Fault &k : kFaultNames)
        if (name && *name == k.name) {
            f->kind = k.kind;
            known = true;
        }
    if (!known)
        r.Fail(kind, "unknown fault kind '" + name.value_or("") + "'");
    std::uint64_t ms = 0;
    if (r.table().contains("at_ms")) {
        r.Int("at_ms", &ms, 0, std::int64_t{1} << 40);
        f->at_ns = ms * 1'000'000;
        f->has_time = true;
    }
    if (r.table().contains("at_ns")) {
        r.Int("at_ns", &f->at_ns, 0, std::numeric_limits<std::int64_t>::max());
        f->has_time = true;
    }
    r.Int("after_messages", &f->after_messages, 0, std::numeric_limits<std::int64_t>::max());
    r.Number("probability", &f->probability);
    if (!(f->probability >= 0 && f->probability <= 1))  // NaN too
        r.Fail(r.table().get("probability"), "probability must be 0 to 1");
    r.Int("count", &f->count, 1, std::numeric_limits<std::uint32_t>::max());
    r.Int("function", &f->function);
    r.Int("code", &f->code);
    r.Bool("persistent", &f->persistent);
    r.Int("delay_ns", &f->delay_ns, 0, std::numeric_limits<std::int64_t>::max());
    r.Int("sense_key", &f->sense_key, 0, 15);
    r.Int("asc", &f->asc);
    r.Int("ascq", &f->ascq);
    r.String("device", &f->device);
    r.Int("lba", &f->lba, 0, std::numeric_limits<std::int64_t>::max());
    r.Done();
}

void ReadAdapter(const toml::table &t, const std::string &source, const std::string &base,
                 AdapterConfig *c)
{
    Reader r(t, "adapter", source);
    r.String("name", &c->name);
    r.Int("window_base", &c->window_base, 0, 0xFFFFFFFF);
    r.Int("window_length", &c->window_length);
    r.Int("frame_size_words", &c->frame_size_words);
    r.Int("frame_count", &c->frame_count);
    r.Int("max_outbound_frames", &c->max_outbound_frames);
    r.Int("status_area_offset", &c->status_area_offset);
    r.Int("frames_offset", &c->frames_offset);
    r.Int("iop_id", &c->iop_id, 0, 0xFFF);
    r.Int("organization_id", &c->organization_id);
    r.Int("pci_command", &c->pci_command);
    r.Int("interrupt_line", &c->interrupt_line);
    if (const toml::node *n = r.Get("start_state")) {
        auto v = n->value<std::string>();
        if (n->is_string() && *v == "reset")
            c->start_state = AdapterConfig::StartState::Reset;
        else if (n->is_string() && *v == "operational")
            c->start_state = AdapterConfig::StartState::Operational;
        else
            r.Fail(n, "start_state must be \"reset\" or \"operational\"");
    }
    const std::int64_t kMaxNs = std::numeric_limits<std::int64_t>::max();
    r.Int("message_latency_ns", &c->message_latency_ns, 0, kMaxNs);
    r.Int("disk_latency_ns", &c->disk_latency_ns, 0, kMaxNs);
    r.Int("reset_time_ns", &c->reset_time_ns, 0, kMaxNs);
    r.Int("outbound_init_ns", &c->outbound_init_ns, 0, kMaxNs);
    r.Bool("async_io", &c->async_io);
    r.Int("io_threads", &c->io_threads, 1, 256);
    r.Int("seed", &c->seed, 0, kMaxNs);
    if (const toml::table *nv = r.Table("nvram")) {
        Reader n(*nv, "adapter.nvram", source);
        n.Bool("no_flush", &c->nvram.no_flush);
        n.Bool("no_fua", &c->nvram.no_fua);
        n.Bool("option_32_08", &c->nvram.option_32_08);
        n.IntList("page", &c->nvram.page, 0xFF);
        if (!c->nvram.page.empty() && (c->nvram.page.size() < 2 || c->nvram.page.size() > 504))
            n.Fail(nv->get("page"), "page must hold 2 to 504 bytes");
        n.Done();
    }
    if (const toml::table *hw = r.Table("hardware")) {
        Reader h(*hw, "adapter.hardware", source);
        h.Int("cache_mb", &c->hardware.cache_mb);
        h.Bool("quiesce_allowed", &c->hardware.quiesce_allowed);
        h.String("firmware", &c->hardware.firmware);
        h.Done();
    }
    if (const toml::table *rom = r.Table("rom")) {
        Reader o(*rom, "adapter.rom", source);
        c->rom.enabled = true;
        o.Bool("enabled", &c->rom.enabled);
        o.Int("address", &c->rom.address, 0, 0xFFFFF);
        o.Int("size_byte", &c->rom.size_byte);
        o.Int("length", &c->rom.length, 0, 0x40000);
        o.String("version", &c->rom.version);
        o.Bool("marker", &c->rom.marker);
        if (const toml::node *n = o.Get("layout")) {
            auto v = n->value<std::string>();
            if (n->is_string() && *v == "older")
                c->rom.layout = RomConfig::Layout::Older;
            else if (n->is_string() && *v == "newer")
                c->rom.layout = RomConfig::Layout::Newer;
            else
                o.Fail(n, "layout must be \"older\" or \"newer\"");
        }
        o.IntList("addresses", &c->rom.addresses, 0xFFFFFFFF);
        o.Done();
    }
    r.Tables("port", [&](const toml::table &pt) {
        PortConfig p;
        Reader pr(pt, "adapter.port", source);
        pr.Int("tid", &p.tid, 0, 0xFFE);
        pr.Int("bus_type", &p.bus_type);
        pr.Int("initiator_id", &p.initiator_id, 0, 31);
        pr.Int("hrt_index", &p.hrt_index, -1, 0xFFFF);
        pr.Tables("device", [&](const toml::table &dt) {
            DeviceConfig d;
            ReadDevice(dt, source, base, &d);
            p.devices.push_back(d);
        });
        pr.Done();
        c->ports.push_back(p);
    });
    r.Tables("fault", [&](const toml::table &ft) {
        FaultConfig f;
        ReadFault(ft, source, &f);
        c->faults.push_back(f);
    });
    r.Done();
    std::string problem = ValidateAdapterConfig(*c);
    if (!problem.empty())
        r.Fail(nullptr, "adapter '" + c->name + "': " + problem);
}

}  // namespace

std::string ParseMachineConfig(std::string_view text, const std::string &source,
                               const std::string &base_dir, MachineConfig *out)
{
    MachineConfig machine;
    try {
        toml::table root = toml::parse(text, source);
        Reader r(root, "top level", source);
        r.Tables("adapter", [&](const toml::table &at) {
            AdapterConfig c;
            c.name = "adapter" + std::to_string(machine.adapters.size());
            ReadAdapter(at, source, base_dir, &c);
            machine.adapters.push_back(c);
        });
        r.Done();
        if (machine.adapters.empty())
            r.Fail(nullptr, "no [[adapter]] is described");
    } catch (const toml::parse_error &e) {
        std::ostringstream m;
        m << source << ":" << e.source().begin.line << ": " << e.description();
        return m.str();
    } catch (const Refusal &refusal) {
        return refusal.message;
    }
    *out = std::move(machine);
    return {};
}

std::string LoadMachineConfig(const std::string &path, MachineConfig *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return path + ": cannot be read";
    std::ostringstream text;
    text << in.rdbuf();
    std::string base;
    if (auto slash = path.rfind('/'); slash != std::string::npos)
        base = path.substr(0, slash);
    return ParseMachineConfig(text.str(), path, base, out);
}

}  // namespace adapter
