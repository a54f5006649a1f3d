#include "tools/medium/setup_script.h"


namespace jex::medium {

std::string SetupScriptText(const Manifest &manifest, const std::vector<PlacedFile> &files,
                            bool ntScript)
{
    std::string lines;
    int count = 0;
    for (const PlacedFile &f : files) {
        if (!f.listed || !(ntScript ? f.inNtScript : f.in95Script)) {
            continue;
        }
        ++count;
        lines += "file" + std::to_string(count) + "=" + std::to_string(f.disk) + " " +
                 f.storedName + " " + f.target + " " + std::to_string(f.expandedSize) + "\r\n";
    }
    std::string text = "[Main]\r\nVersion=" + manifest.version + "\r\nFilecount=" +
                       std::to_string(count) + "\r\n" + lines;
    if (!manifest.autorun.empty()) {
        text += "\r\n[Autorun]\r\n";
        for (const auto &[key, value] : manifest.autorun) {
            text += key + "=" + value + "\r\n";
        }
    }
    return text;
}

std::string OemSetupInfText(const Manifest &manifest, const PlacedFile &driverFile)
{
    const DriverInf &d = manifest.driver;
    std::string text;
    auto line = [&text](const std::string &s) { text += s + "\r\n"; };
    line("; Installs the " + d.description + " miniport driver on Windows NT 4.0");
    line("; (Control Panel, SCSI Adapters, Drivers, Have Disk).");
    line("");
    line("[Identification]");
    line("    OptionType = SCSI");
    line("");
    line("[LanguagesSupported]");
    line("    ENG");
    line("");
    line("[Options]");
    line("    \"" + d.service + "\" = " + d.service);
    line("");
    line("[OptionsTextENG]");
    line("    \"" + d.service + "\" = \"" + d.description + "\"");
    line("");
    line("[MiniportDrivers]");
    line("    " + d.service + " = !SERVICE_BOOT_START, \"" + driverFile.target +
         "\", \"SCSI Miniport\", " + d.service);
    line("");
    line("[Files-ScsiMiniportDrivers]");
    line("    " + std::to_string(driverFile.disk) + ", " + driverFile.storedName +
         ", SIZE=" + std::to_string(driverFile.expandedSize) + ", RENAME=" + driverFile.target);
    line("");
    line("[Source Media Descriptions]");
    line("    " + std::to_string(driverFile.disk) + " = \"" + manifest.diskLabel + " #" +
         std::to_string(driverFile.disk) + "\", TAGFILE = " + driverFile.storedName);
    return text;
}

bool CheckScriptName(const std::string &name, std::string &why)
{
    if (name.empty()) {
        why = "is empty";
        return false;
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            why = "holds a control character";
            return false;
        }
        switch (c) {
        case ' ':
        case ',': why = "holds a blank or a comma, which separate the fields of a script line"; return false;
        case '\\':
        case '/':
        case ':': why = "is not a plain file name"; return false;
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|': why = "holds a character Windows does not allow in file names"; return false;
        default: break;
        }
    }
    if (name == "." || name == "..") {
        why = "is not a plain file name";
        return false;
    }
    return true;
}

}  // namespace jex::medium
