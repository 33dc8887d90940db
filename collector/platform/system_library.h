// A library of the system's, loaded by name from the system folder only, so that a DLL planted
// beside the program is never picked up; released when the object goes away. Windows only.
#pragma once

namespace cv::platform {

// The generic function type, which converts to any other function pointer without a warning.
using anyFunction = void (*)();

class systemLibrary {
public:
    explicit systemLibrary(const wchar_t* name);
    ~systemLibrary();
    systemLibrary(const systemLibrary&) = delete;
    systemLibrary& operator=(const systemLibrary&) = delete;

    // The named function; null when the library or the function is missing.
    anyFunction proc(const char* name) const;

    template <typename Fn>
    Fn function(const char* name) const {
        return reinterpret_cast<Fn>(proc(name));
    }

private:
    void* module_;
};

}  // namespace cv::platform
