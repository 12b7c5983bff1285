// A stand-in for norvex-updater.exe in the Windows test build, which builds
// no window (its Qt Gui and Widgets for Windows come from scripts/windows.sh
// --window only): it links the window's own resources, norvex-updater.rc,
// so that windows.ExecutableResources checks them in every test run.
//
// window-resources.exe --settings prints what the system's loader made of
// the manifest: each of its windowsSettings as the process's activation
// context answers for it, "name=value" a line, the value empty when the
// context has none. A loader that refuses a manifest (one whose dependency
// it cannot find, say) starts the program without any: Windows then refuses
// to start it at all, Wine goes on silently.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

void printSetting(const wchar_t* settingsNamespace, const wchar_t* name) {
    wchar_t value[64] = {};
    SIZE_T length = 0;
    if (!QueryActCtxSettingsW(0, nullptr, settingsNamespace, name, value, 64, &length)) {
        value[0] = L'\0';
    }
    std::printf("%ls=%ls\n", name, value);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--settings") == 0) {
        const wchar_t* const smi2005 = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
        const wchar_t* const smi2016 = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
        printSetting(smi2016, L"dpiAwareness");
        printSetting(smi2005, L"dpiAware");
        printSetting(smi2016, L"longPathAware");
    }
    return 0;
}
