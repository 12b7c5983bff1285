#pragma once

namespace norvex::curl {

// The one owner of libcurl's process-wide initialisation. Every wrapper that
// makes a curl handle calls ensure() first; the library is set up on the first
// call and torn down when the process ends, after the last handle made after
// that call is gone.
class CurlGlobal {
public:
    // Throws CurlError when libcurl cannot be initialised.
    static void ensure();

    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;

private:
    CurlGlobal();
    ~CurlGlobal();
};

}  // namespace norvex::curl
