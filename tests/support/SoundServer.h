#pragma once
// A private sound server for one test: a PulseAudio daemon in a runtime folder of its own whose
// only output is a null sink, and a recorder at that sink's monitor. Whatever the test's
// programs play (they find the server through Address() or Environment()) is measured as it
// reaches the server, not as the program says it plays.
#include "support/DesktopProcesses.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <vector>

class SoundServer {
public:
    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    // Whether the server and its recorder came up.
    bool IsUp() const { return m_up; }
    // What PULSE_SERVER must say for a program to play here.
    QString Address() const;
    QProcessEnvironment Environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

    // The loudness of the last `ms` recorded (root mean square, 1 is full scale), reading
    // what the recorder has delivered so far.
    double Level(int ms = 250);
    // Clearly playing, or nothing at all (digital silence, or as good as).
    bool Heard(int ms = 250) { return Level(ms) > kHeard; }
    bool Silent(int ms = 250) { return Level(ms) < kSilent; }

    // A place in the recording: now, as far as it has been delivered.
    std::size_t Mark();
    // Milliseconds of recording from `mark` until the sound fell silent for good so far, or -1.
    int MsUntilSilent(std::size_t mark);

    static constexpr double kHeard = 0.01;
    static constexpr double kSilent = 0.001;

private:
    void Read();

    QTemporaryDir m_runtime;
    DesktopProcesses m_processes;
    QProcess *m_recorder = nullptr;
    std::vector<std::int16_t> m_samples;
    QByteArray m_partial;
    bool m_up = false;
};
