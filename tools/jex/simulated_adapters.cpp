#include "tools/jex/simulated_adapters.h"

#include <cstdio>

#include "platform/adapter/config_file.h"

namespace jex {

bool OpenSimulatedAdapters(const char *command, const char *path,
                           std::vector<std::unique_ptr<adapter::Adapter>> *models, scsiport::MachineConfig *config)
{
    adapter::MachineConfig adapters;
    const std::string error = adapter::LoadMachineConfig(path, &adapters);
    if (!error.empty()) {
        std::fprintf(stderr, "jex %s: %s\n", command, error.c_str());
        return false;
    }
    for (const adapter::AdapterConfig &c : adapters.adapters) {
        models->push_back(std::make_unique<adapter::Adapter>(c));
        const std::string problem = models->back()->Open();
        if (!problem.empty()) {
            std::fprintf(stderr, "jex %s: %s: %s\n", command, c.name.c_str(), problem.c_str());
            return false;
        }
        config->functions.push_back(
            {.device = static_cast<std::uint8_t>(models->size()), .hardware = models->back().get()});
    }
    return true;
}

}  // namespace jex
