#include "kitharbor/Control/tests/FrontEndFixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace frontend_test {

StderrCapture::StderrCapture(const fs::path& file) : m_file(file) {
    std::fflush(stderr);
    m_saved = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
}

StderrCapture::~StderrCapture() {
    if (!m_restored) {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
    }
    ::close(m_saved);
}

std::string StderrCapture::Text() {
    std::fflush(stderr);
    ::dup2(m_saved, 2);
    m_restored = true;
    std::ifstream in(m_file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace frontend_test
