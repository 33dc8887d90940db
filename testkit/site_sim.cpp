/*
 * Exchanges files and paths between a test and the simulator process it starts. Writes go through
 * a rename, so a process polling for a file finds it complete. In Windows builds, paths are also
 * translated between their Linux and drive Z: forms, and a PEM certificate is put into the user's
 * root store.
 */
#include "testkit/site_sim.h"

#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <wincrypt.h>
#endif

namespace cv::testkit {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, which start() then rejects as unparsable
// JSON.
std::string readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFileAtomically(const fs::path& path, const std::string& text) {
    // The temporary file sits beside the target, so the rename stays within one file system.
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    fs::rename(temporary, path);
}

#ifdef _WIN32
// Under Wine the simulator is a Linux program; it takes Linux paths.
std::string unixPath(const fs::path& windowsPath) {
    using Convert = char* (*)(const wchar_t*);
    auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    // Only Wine exports this function; elsewhere the empty result makes spawn() give up with a
    // reason.
    if (convert == nullptr) return {};
    char* converted = convert(windowsPath.wstring().c_str());
    if (converted == nullptr) return {};
    std::string result(converted);
    HeapFree(GetProcessHeap(), 0, converted);
    return result;
}

std::wstring windowsPathOfUnix(const std::string& path) {
    std::wstring out = L"Z:";
    for (char c : path) out.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
    return out;
}

// WinHTTP takes its trust from the system store only, so the test CA goes into the current
// user's root store of the test's own Wine prefix.
bool trustForCurrentUser(const std::string& pem) {
    DWORD size = 0;
    // With no buffer, this call only reports the decoded size.
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
        return false;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
        return false;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    if (store == nullptr) return false;
    const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                        size, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    return added != FALSE;
}
#endif


}  // namespace cv::testkit
