#pragma once

#include <string>

namespace korvalin::test {

// A pseudo-terminal pair: the program opens slavePath() like any serial device, the test
// plays the far end on the master side.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& slavePath() const { return slavePath_; }
    // The far end sends raw bytes.
    void send(const std::string& bytes);
    // What the far end has received within timeoutMs (real time: this is a real device).
    std::string receive(int timeoutMs);
    // The far end goes away, as an unplugged USB adapter does.
    void hangUp();

private:
    int master_ = -1;
    int slave_ = -1; // kept open so the pair stays up while the program reopens its side
    std::string slavePath_;
};

} // namespace korvalin::test
