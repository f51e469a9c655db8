#include "serial/win32line.h"

#include <windows.h>

namespace korvalin {

namespace {

class Win32Line final : public SerialLine {
public:
    explicit Win32Line(HANDLE h)
        : h_(h)
    {
    }
    ~Win32Line() override { CloseHandle(h_); }

    bool configure(const LineSettings& s) override
    {
        DCB dcb {};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(h_, &dcb))
            return false;
        dcb.BaudRate = static_cast<DWORD>(s.baud);
        dcb.ByteSize = static_cast<BYTE>(s.dataBits);
        dcb.Parity = s.parity == 'E' ? EVENPARITY
            : s.parity == 'O'        ? ODDPARITY
            : s.parity == 'M'        ? MARKPARITY
            : s.parity == 'S'        ? SPACEPARITY
                                     : NOPARITY;
        dcb.StopBits = s.stopBits10 == 20 ? TWOSTOPBITS : s.stopBits10 == 15 ? ONE5STOPBITS : ONESTOPBIT;
        // Binary transfer and nothing else: no flow control, DTR and RTS only by hand.
        dcb.fBinary = 1;
        dcb.fParity = 0;
        dcb.fOutxCtsFlow = 0;
        dcb.fOutxDsrFlow = 0;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fDsrSensitivity = 0;
        dcb.fTXContinueOnXoff = 0;
        dcb.fOutX = 0;
        dcb.fInX = 0;
        dcb.fErrorChar = 0;
        dcb.fNull = 0;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fAbortOnError = 0;
        return SetCommState(h_, &dcb) != 0;
    }

    bool setTimeouts(int constantMs) override
    {
        COMMTIMEOUTS t {};
        t.ReadIntervalTimeout = 1;
        t.ReadTotalTimeoutMultiplier = 1;
        t.ReadTotalTimeoutConstant = static_cast<DWORD>(constantMs);
        t.WriteTotalTimeoutMultiplier = 10;
        t.WriteTotalTimeoutConstant = static_cast<DWORD>(constantMs);
        return SetCommTimeouts(h_, &t) != 0;
    }

    bool writeByte(std::uint8_t byte) override
    {
        DWORD written = 0;
        return WriteFile(h_, &byte, 1, &written, nullptr) && written == 1;
    }

    int readByte() override
    {
        std::uint8_t byte = 0;
        DWORD got = 0;
        return ReadFile(h_, &byte, 1, &got, nullptr) && got == 1 ? byte : -1;
    }

    bool purge() override
    {
        const bool tx = PurgeComm(h_, PURGE_TXCLEAR) != 0;
        const bool rx = PurgeComm(h_, PURGE_RXCLEAR) != 0;
        return tx && rx;
    }

    int pendingInput() override
    {
        DWORD errors = 0;
        COMSTAT stat {};
        return ClearCommError(h_, &errors, &stat) ? static_cast<int>(stat.cbInQue) : 0;
    }

    bool setDtr(bool on) override { return EscapeCommFunction(h_, on ? SETDTR : CLRDTR) != 0; }
    bool setRts(bool on) override { return EscapeCommFunction(h_, on ? SETRTS : CLRRTS) != 0; }
    bool setBreak(bool on) override { return EscapeCommFunction(h_, on ? SETBREAK : CLRBREAK) != 0; }

    bool cts() override
    {
        DWORD status = 0;
        return GetCommModemStatus(h_, &status) && (status & MS_CTS_ON);
    }

private:
    HANDLE h_;
};

} // namespace

std::unique_ptr<SerialLine> OpenWin32Line(const std::string& name, std::string& error)
{
    const HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        error = name
            + (err == ERROR_ACCESS_DENIED         ? ": wird von einem anderen Programm benutzt."
                    : err == ERROR_FILE_NOT_FOUND ? ": Gerät nicht vorhanden."
                                                  : ": Fehler " + std::to_string(err));
        return nullptr;
    }
    // The DCB of a freshly opened port may still say DTR_CONTROL_ENABLE until configure runs.
    EscapeCommFunction(h, CLRDTR);
    EscapeCommFunction(h, CLRRTS);
    return std::make_unique<Win32Line>(h);
}

} // namespace korvalin
