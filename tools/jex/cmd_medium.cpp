// `jex medium build MANIFEST OUTDIR` and `jex medium example OUTDIR
// [SOURCEDIR]`: make a distribution medium (numbered disk folders with the
// setup scripts) from a manifest, or the built-in sample medium, whose
// manifest and sources go to SOURCEDIR when it is given.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/jex/command.h"
#include "tools/medium/medium.h"

namespace {

void PrintReport(const std::string &outDir, const jex::medium::MediumReport &report)
{
    std::printf("%s: %d disk%s\n", outDir.c_str(), report.diskCount, report.diskCount == 1 ? "" : "s");
    for (const jex::medium::PlacedFile &f : report.files) {
        const char *scripts = !f.listed                        ? "-"
                              : (f.inNtScript && f.in95Script) ? "nt,95"
                              : f.inNtScript                   ? "nt"
                                                               : "95";
        std::printf("  disk%d/%-14s %9llu -> %-14s %9llu  %s\n", f.disk, f.storedName.c_str(),
                    static_cast<unsigned long long>(f.storedSize), f.target.c_str(),
                    static_cast<unsigned long long>(f.expandedSize), scripts);
    }
}

int Build(const jex::medium::Manifest &manifest, const std::string &outDir)
{
    jex::medium::MediumReport report;
    std::string error;
    if (!jex::medium::BuildMedium(manifest, outDir, report, error)) {
        std::fprintf(stderr, "jex medium: %s\n", error.c_str());
        return 1;
    }
    PrintReport(outDir, report);
    return 0;
}

int RunMedium(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "build") == 0) {
        jex::medium::Manifest manifest;
        std::string error;
        if (!jex::medium::LoadManifest(argv[2], manifest, error)) {
            std::fprintf(stderr, "jex medium: %s\n", error.c_str());
            return 1;
        }
        return Build(manifest, argv[3]);
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "example") == 0) {
        jex::medium::Manifest manifest = jex::medium::ExampleManifest();
        if (argc == 4) {
            std::string error;
            if (!jex::medium::WriteManifest(manifest, argv[3], error)) {
                std::fprintf(stderr, "jex medium: %s\n", error.c_str());
                return 1;
            }
            std::printf("%s/medium.toml: the sample's manifest and sources\n", argv[3]);
        }
        return Build(manifest, argv[2]);
    }
    return jex::UsageError("medium", "expects build MANIFEST OUTDIR, or example OUTDIR [SOURCEDIR]");
}

}  // namespace

JEX_COMMAND("medium", "build MANIFEST OUTDIR | example OUTDIR [SOURCEDIR]",
            "make a distribution medium from a manifest, or the sample medium", RunMedium);
