/*
 * Starts a sound daemon, then a recorder whose raw output Read() turns into an ever-growing list
 * of samples. Level, Mark and MsUntilSilent first take in what the recorder has delivered and then
 * work on that list, so a mark is simply an index into it. The constructor returns early at the
 * first step that fails, which leaves IsUp() false.
 */
#include "support/SoundServer.h"

#include "support/Wait.h"

#include <QFile>
#include <QStandardPaths>

#include <cmath>

namespace {

// Enough to tell a tone from silence, and little to read.
constexpr int kRate = 8000;

}  // namespace

SoundServer::SoundServer()
{
    if (!m_runtime.isValid() || QStandardPaths::findExecutable("pulseaudio").isEmpty() ||
        QStandardPaths::findExecutable("parec").isEmpty())
        return;
    // The socket sits in the 0700 runtime folder, which is what keeps others out.
    QFile config(m_runtime.filePath("default.pa"));
    if (!config.open(QIODevice::WriteOnly))
        return;
    config.write(QStringLiteral("load-module module-null-sink sink_name=game\n"
                                "set-default-sink game\n"
                                "load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n")
                     .arg(m_runtime.filePath("native"))
                     .toUtf8());
    config.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_runtime.path());
    env.insert("XDG_RUNTIME_DIR", m_runtime.path());
    env.insert("XDG_CONFIG_HOME", m_runtime.filePath("config"));
    // An inherited session bus or server address would lead these programs to the desktop's own
    // services; Environment() puts this server's address back for the recorder.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("PULSE_SERVER");
    // No configuration of the machine's (-n), never idle, no module that suspends the sink.
    m_processes.Start("pulseaudio", {"-n", "-F", config.fileName(), "--daemonize=no", "--exit-idle-time=-1",
                                     "--disallow-exit", "--use-pid-file=no", "--log-target=stderr"},
                      env);
    // The socket appears when the daemon loads its protocol module, so the recorder is started
    // after it has something to connect to.
    if (!WaitFor([&] { return QFile::exists(m_runtime.filePath("native")); }, 20000))
        return;

    m_recorder = m_processes.Start("parec", {"--device=game.monitor", "--raw", "--format=s16le", "--channels=1",
                                             "--rate=" + QString::number(kRate), "--latency-msec=20"},
                                   Environment(env));
    QObject::connect(m_recorder, &QProcess::readyReadStandardOutput, [this] { Read(); });
    // The null sink's monitor delivers silence while nothing plays: data means it records.
    m_up = WaitFor([&] { return m_samples.size() >= kRate / 10; }, 20000);
}

SoundServer::~SoundServer()
{
    // The handler uses m_samples and m_partial, which are destroyed before m_processes; output
    // arriving while the processes are being ended must no longer reach it.
    if (m_recorder)
        QObject::disconnect(m_recorder, nullptr, nullptr, nullptr);
}

QString SoundServer::Address() const
{
    return "unix:" + m_runtime.filePath("native");
}

QProcessEnvironment SoundServer::Environment(QProcessEnvironment base) const
{
    base.insert("PULSE_SERVER", Address());
    return base;
}

void SoundServer::Read()
{
    m_partial += m_recorder->readAllStandardOutput();
    // A read may end in the middle of a sample: of 5 bytes, 4 are decoded and the last waits in
    // m_partial for its other half.
    const qsizetype whole = m_partial.size() / 2 * 2;
    // Low byte first, as s16le has it. Through quint8 a low byte of 0x80 or more does not
    // sign-extend over the high one; the bytes 00 80 give -32768.
    for (qsizetype i = 0; i < whole; i += 2)
        m_samples.push_back(std::int16_t(quint8(m_partial[i]) | (quint8(m_partial[i + 1]) << 8)));
    m_partial.remove(0, whole);
}

double SoundServer::Level(int ms)
{
    if (m_recorder)
        Read();
    // 250 ms are 2000 samples; a shorter recording is measured whole.
    const std::size_t n = std::min<std::size_t>(m_samples.size(), std::size_t(ms) * kRate / 1000);
    // With nothing recorded the level is 0, which Silent() counts as silence, so check IsUp()
    // first.
    if (n == 0)
        return 0;
    double sum = 0;
    for (std::size_t i = m_samples.size() - n; i < m_samples.size(); ++i)
        sum += double(m_samples[i]) * m_samples[i];
    return std::sqrt(sum / n) / 32768.0;
}

std::size_t SoundServer::Mark()
{
    if (m_recorder)
        Read();
    return m_samples.size();
}

int SoundServer::MsUntilSilent(std::size_t mark)
{
    Mark();
    // The first sample from which everything recorded is as good as silent.
    std::size_t from = m_samples.size();
    // 0.001 of full scale, cut to 32 in sample units.
    const auto loud = std::int16_t(kSilent * 32768);
    // Walks back from the end, so a pause between two sounds does not count as the end. With the
    // mark at 8000 and the last loud sample at 11999, `from` stops at 12000 and the result is 500
    // ms; without a loud sample after the mark it is 0.
    while (from > mark && std::abs(m_samples[from - 1]) <= loud)
        --from;
    // Either the newest sample is still loud or nothing was recorded since the mark.
    if (from == m_samples.size())
        return -1;
    return int((from - mark) * 1000 / kRate);
}
