// TLS server sockets under the socket layer's notification rules, against a
// real OpenSSL client on loopback (blocking, in a thread of its own, while
// the test pumps the message loop).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/msgloop.h"
#include "platform/tls.h"
#include "platform/winsock.h"

namespace {

constexpr UINT kMessage = 3124;
constexpr long kAll = FD_READ | FD_WRITE | FD_CLOSE | FD_TLS;

struct Event {
    int event;
    int error;
};

// Each event is stored before onEvent runs, so a handler that counts events already finds its own
// among them. Handlers capture a round's local variables by reference, so a test that loops
// assigns a new handler before it pumps again; otherwise the old one would touch variables that
// are gone.
class Recorder : public MessageTarget {
public:
    std::vector<Event> events;
    std::function<void(const Event&)> onEvent;
    LRESULT WindowProc(UINT, WPARAM, LPARAM l) override {
        // The event sits in the low half of the LPARAM and the error code in the high half. The
        // message number and the WPARAM are ignored, so a recorder serves one socket at a time.
        Event e{WSAGETSELECTEVENT(l), WSAGETSELECTERROR(l)};
        events.push_back(e);
        if (onEvent) onEvent(e);
        return 0;
    }
    int Count(int event) const {
        int n = 0;
        for (const Event& e : events) n += e.event == event;
        return n;
    }
    const Event* First(int event) const {
        for (const Event& e : events)
            if (e.event == event) return &e;
        return nullptr;
    }
};

// The condition is tested before the clock, so one that already holds succeeds without pumping. It
// is evaluated on the test's thread between rounds of Pump, hence whatever the client's thread
// writes for it has to be atomic. False means the time ran out, with the condition still false at
// its last test.
bool PumpUntil(const std::function<bool()>& done, unsigned milliseconds = 15000) {
    uint64_t end = msgloop::GetTickCount64() + milliseconds;
    while (!done()) {
        if (msgloop::GetTickCount64() > end) return false;
        msgloop::Pump();
        usleep(200);
    }
    return true;
}

// The condition is never true, so the loop pumps for the full time; the false it ends with is
// expected and dropped. Used to give unwanted events a chance to show up.
void PumpFor(unsigned milliseconds) {
    PumpUntil([] { return false; }, milliseconds);
}

// F_GETFD has no side effect and fails on a number that is not open. A number that has been reused
// by a later open would count as open again.
bool DescriptorOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Runs the client's part in a thread; joined when it goes out of scope.
class Background {
public:
    // The flag is set only after the work has returned, so once Done() is true the client's part
    // is over and its results can be read.
    explicit Background(std::function<void()> work) : thread([this, work] {
        work();
        done = true;
    }) {}
    // Joining blocks without pumping the message loop. Work that still needs something from the
    // server has to get it before the scope ends, which is why the tests wait for Done() or close
    // their end first.
    ~Background() { thread.join(); }
    bool Done() const { return done; }

private:
    // Declared before the thread because members are initialised in this order: the thread may set
    // the flag as soon as it starts, and the flag must exist by then.
    std::atomic<bool> done{false};
    std::thread thread;
};

// A self-signed P-256 certificate for localhost, and its key.
bool WriteCertificate(const std::string& certFile, const std::string& keyFile) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    if (!key || !x) return false;
    // The field counts from zero, so 2 stands for an X.509 version 3 certificate.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    // The offsets are seconds from now, so the certificate is valid from this moment for one hour.
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer and subject being equal is what makes it self-signed. The name is copied here, so the
    // CN has to be in it already, and the signature comes last because it covers the fields set
    // above.
    X509_set_issuer_name(x, name);
    bool ok = X509_sign(x, key, EVP_sha256()) > 0;
    FILE* f = fopen(certFile.c_str(), "w");
    // After a failure the remaining steps are skipped through ok, yet the files are still closed
    // and the objects freed on the way out.
    ok = ok && f && PEM_write_X509(f, x) == 1;
    if (f) fclose(f);
    f = fopen(keyFile.c_str(), "w");
    // No cipher and no passphrase: the key is written in the clear, as LoadTlsServerContext is
    // given only a path and has no parameter for a passphrase.
    ok = ok && f && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (f) fclose(f);
    X509_free(x);
    EVP_PKEY_free(key);
    return ok;
}

SSL_CTX* ClientContext(int version = 0) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // No authority vouches for the self-signed certificate, so a client that verified it would
    // break off the handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // Zero leaves the range of versions to the library. Any other value becomes both minimum and
    // maximum, so TLS1_2_VERSION allows 1.2 and nothing else.
    if (version) {
        SSL_CTX_set_min_proto_version(ctx, version);
        SSL_CTX_set_max_proto_version(ctx, version);
    }
    return ctx;
}

// The client's end: a blocking socket (with time limits, so that a server
// that fails the test cannot hang it) and its SSL.
struct Client {
    int fd = -1;
    SSL* ssl = nullptr;

    // The kernel completes a loopback connect as soon as the listener has room in its queue,
    // before anyone accepts. That lets a test construct the client and then call Accept on the
    // same thread without a deadlock.
    Client(uint16_t port, SSL_CTX* ctx) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        // Twenty seconds for one blocked read or write. It is longer than the 15 seconds PumpUntil
        // waits by default, so with a stuck server the test's own wait usually fails first, and
        // the join then ends once the client's call gives up.
        timeval limit{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
    }
    ~Client() {
        // SSL_set_fd leaves the descriptor in the caller's hands, so SSL_free does not close it
        // and the next line must. After Reset it is -1 and there is nothing left to close.
        SSL_free(ssl);
        if (fd >= 0) close(fd);
    }
    bool Handshake() { return SSL_connect(ssl) == 1; }
    bool WriteAll(const char* data, size_t length) {
        size_t written;
        for (size_t done = 0; done < length; done += written)
            if (SSL_write_ex(ssl, data + done, length - done, &written) != 1) return false;
        return true;
    }
    bool ReadExactly(char* data, size_t length) {
        size_t got;
        // A single read yields at most one record, 16384 bytes, so larger lengths take several
        // rounds. An end of stream or an error before the full length makes the result false.
        for (size_t done = 0; done < length; done += got)
            if (SSL_read_ex(ssl, data + done, length - done, &got) != 1) return false;
        return true;
    }
    // The SSL_get_error of the read that ends the stream.
    int ReadEnd() {
        char c;
        int r = SSL_read(ssl, &c, 1);
        // The -1 marks data where the end was expected, and cannot be mistaken for an
        // SSL_get_error code. A close_notify from the server gives SSL_ERROR_ZERO_RETURN.
        return r > 0 ? -1 : SSL_get_error(ssl, r);
    }
    void Reset() {
        // Lingering switched on with a time of zero makes close send a reset instead of a FIN. The
        // descriptor is then marked as closed so that the destructor does not close the number a
        // second time.
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(fd);
        fd = -1;
    }
};

// The bytes a client's first flight consists of (its ClientHello).
std::string ClientHello() {
    SSL_CTX* ctx = ClientContext();
    SSL* ssl = SSL_new(ctx);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // The SSL owns both memory buffers from here on, and SSL_free releases them.
    SSL_set_bio(ssl, in, out);
    // The first flight goes into the output buffer, then the call stops because the input buffer
    // is empty. It cannot succeed here, so its result is of no interest.
    SSL_connect(ssl);
    char* data;
    long n = BIO_get_mem_data(out, &data);
    // The pointer leads into the output buffer, so the bytes are copied out before SSL_free
    // destroys it.
    std::string hello(data, size_t(n));
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return hello;
}

// The same seed gives the same bytes each time, and different seeds tell the two directions of a
// transfer apart. The arithmetic wraps at 32 bits, and the top byte is taken because the low bits
// of such a generator repeat quickly. Seed 1 starts x at 2654435762, and the first byte comes out
// as 150.
std::string Pattern(size_t length, unsigned seed) {
    std::string s(length, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return s;
}

// The certificates and the server context are made once for the suite; window, listener, port and
// client context are new for each test. A test usually constructs a Client, then calls Accept,
// Register and Start in that order, and pumps while a Background thread plays the client.
class TlsSockets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/lodan-tls-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        ASSERT_TRUE(WriteCertificate(dir + "/cert.pem", dir + "/key.pem"));
        // A second, unrelated pair. It supplies a valid key that does not belong to cert.pem.
        ASSERT_TRUE(WriteCertificate(dir + "/other.pem", dir + "/otherkey.pem"));
        char error[512] = "";
        context = LoadTlsServerContext((dir + "/cert.pem").c_str(), (dir + "/key.pem").c_str(),
                                       error, sizeof error);
        ASSERT_NE(context, nullptr) << error;
        WSADATA d;
        ASSERT_EQ(WSAStartup(0x0101, &d), 0);
    }
    static void TearDownTestSuite() {
        FreeTlsServerContext(context);
        for (const char* f : {"/cert.pem", "/key.pem", "/other.pem", "/otherkey.pem"})
            unlink((dir + f).c_str());
        rmdir(dir.c_str());
    }
    void SetUp() override {
        hwnd = msgloop::RegisterWindow(&rec);
        listener = ws::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still zero, so the system picks a free one. getsockname below
        // reads it back for the clients, and parallel runs do not collide.
        ASSERT_EQ(ws::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(ws::listen(listener, 8), 0);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        clientCtx = ClientContext();
    }
    void TearDown() override {
        // Still a valid descriptor only if the test did not get as far as closing it, for instance
        // after a failed assertion.
        if (ours != INVALID_SOCKET) ws::closesocket(ours);
        ws::closesocket(listener);
        msgloop::UnregisterWindow(hwnd);
        SSL_CTX_free(clientCtx);
    }
    // Our end of the connection the client has just made.
    void Accept() {
        ours = ws::accept(listener, nullptr, nullptr);
        ASSERT_GE(ours, 0);
    }
    void Register(long mask = kAll) { ASSERT_EQ(WSAAsyncSelect(ours, hwnd, kMessage, mask), 0); }
    void Start(const char* sessionContext = "control", bool tickets = true) {
        TlsStartOptions o;
        o.sessionContext = reinterpret_cast<const unsigned char*>(sessionContext);
        // The length is passed along without the terminating zero, so the session context is
        // exactly the characters of the string.
        o.sessionContextLength = unsigned(strlen(sessionContext));
        o.sendTickets = tickets;
        ASSERT_TRUE(StartTlsServer(ours, context, o));
    }
    // Closes our end; the descriptor is expected to be gone for good.
    void CloseOurs() {
        ASSERT_EQ(ws::closesocket(ours), 0);
        // The number is kept for the check below while the member is cleared, so that TearDown
        // does not close it again. The loop has to be pumped because closesocket may return before
        // the last bytes and the close_notify are out.
        SOCKET closed = ours;
        ours = INVALID_SOCKET;
        EXPECT_TRUE(PumpUntil([&] { return !DescriptorOpen(closed); }));
    }
    // True for a failed handshake as well, since the error code of the event is not looked at.
    bool Tls() const { return rec.Count(FD_TLS) > 0; }

    static std::string dir;
    static TlsServerContext* context;
    Recorder rec;
    HWND hwnd = 0;
    SOCKET listener = INVALID_SOCKET, ours = INVALID_SOCKET;
    uint16_t port = 0;
    SSL_CTX* clientCtx = nullptr;
};

std::string TlsSockets::dir;
TlsServerContext* TlsSockets::context = nullptr;

TEST_F(TlsSockets, HandshakeThenDataBothWaysThenCloseNotify) {
    Client c(port, clientCtx);
    Accept();
    Register();
    Start();
    std::string got;
    std::atomic<bool> clientOk{false};
    std::atomic<int> clientEnd{0};
    rec.onEvent = [&](const Event& e) {
        if (e.event != FD_READ) return;
        char buf[64];
        int n = ws::recv(ours, buf, sizeof buf, 0);
        if (n > 0) got.append(buf, size_t(n));
        // The four bytes may arrive in pieces over several notifications, so the answer goes out
        // only when the collected text is complete.
        if (got == "ping") {
            EXPECT_EQ(ws::send(ours, "pong", 4, 0), 4);
        }
    };
    {
        Background client([&] {
            char reply[4];
            clientOk = c.Handshake() && c.WriteAll("ping", 4) && c.ReadExactly(reply, 4) &&
                       memcmp(reply, "pong", 4) == 0;
            // The client sends its close_notify first and then waits in ReadEnd for the server's,
            // so both directions of an orderly end are covered.
            SSL_shutdown(c.ssl);
            clientEnd = c.ReadEnd();
        });
        ASSERT_TRUE(PumpUntil([&] { return rec.Count(FD_CLOSE) > 0; }));
        EXPECT_EQ(TlsStateOf(ours), TlsState::established);
        // rfind with position 0 can match only at the very start, so this tests a prefix and
        // leaves the rest of the cipher's name open.
        EXPECT_EQ(std::string(TlsDescription(ours)).rfind("TLSv1.3 TLS_", 0), 0u)
            << TlsDescription(ours);
        EXPECT_FALSE(TlsSessionReused(ours));
        char buf[8];
        EXPECT_EQ(ws::recv(ours, buf, sizeof buf, 0), 0);   // after close_notify
        // Must happen inside the block: the client's thread is waiting for our close_notify, and
        // joining it first would hold the test until the client's read timed out.
        CloseOurs();
    }
    EXPECT_TRUE(clientOk);
    EXPECT_EQ(clientEnd, SSL_ERROR_ZERO_RETURN);   // our close_notify reached the client
    EXPECT_EQ(got, "ping");
    // The four are FD_TLS, FD_WRITE, FD_READ and FD_CLOSE. It is a lower bound because FD_READ may
    // come more than once.
    ASSERT_GE(rec.events.size(), 4u);
    EXPECT_EQ(rec.events[0].event, FD_TLS);
    EXPECT_EQ(rec.events[0].error, 0);
    EXPECT_EQ(rec.events[1].event, FD_WRITE);
    EXPECT_EQ(rec.Count(FD_WRITE), 1);
    EXPECT_EQ(rec.Count(FD_CLOSE), 1);
    EXPECT_EQ(rec.First(FD_CLOSE)->error, 0);
}

// The ClientHello is waiting before the server side starts (curl sends it
// before it reads the 150); the socket registered before or after the start.
TEST_F(TlsSockets, ClientHelloWaitingBeforeTheStart) {
    for (bool registerFirst : {true, false}) {
        SCOPED_TRACE(registerFirst ? "registered, then started" : "started, then registered");
        rec.events.clear();
        Client c(port, clientCtx);
        Accept();
        std::atomic<bool> clientOk{false};
        std::string got;
        rec.onEvent = [&](const Event& e) {
            if (e.event != FD_READ) return;
            char buf[64];
            int n = ws::recv(ours, buf, sizeof buf, 0);
            if (n > 0) got.append(buf, size_t(n));
            if (got == "hello") ws::send(ours, "bye", 3, 0);
        };
        {
            Background client([&] {
                char reply[3];
                clientOk = c.Handshake() && c.WriteAll("hello", 5) && c.ReadExactly(reply, 3) &&
                           memcmp(reply, "bye", 3) == 0;
            });
            int waiting = 0;
            // FIONREAD counts the bytes waiting in the kernel, so once it is above zero part of
            // the ClientHello is certain to be there before TLS starts on the socket.
            ASSERT_TRUE(PumpUntil([&] { return ioctl(ours, FIONREAD, &waiting) == 0 && waiting > 0; }));
            if (registerFirst) {
                Register();
                Start();
            } else {
                Start();
                ASSERT_TRUE(PumpUntil([&] { return TlsStateOf(ours) == TlsState::established; }));
                // The handshake has finished without a window to tell. The registration that
                // follows must then make up for it with one FD_TLS, ahead of the other events.
                EXPECT_TRUE(rec.events.empty());
                Register();
            }
            ASSERT_TRUE(PumpUntil([&] { return client.Done(); }));
        }
        EXPECT_TRUE(clientOk);
        ASSERT_FALSE(rec.events.empty());
        EXPECT_EQ(rec.events[0].event, FD_TLS);
        EXPECT_EQ(rec.events[0].error, 0);
        EXPECT_EQ(rec.Count(FD_TLS), 1);
        EXPECT_EQ(rec.Count(FD_WRITE), 1);
        CloseOurs();
    }
}

// Bytes that are no TLS, a handshake cut or reset in the middle: FD_TLS and
// FD_CLOSE with the failure's code, nothing else, and the socket closes.
TEST_F(TlsSockets, FailedHandshakes) {
    std::string hello = ClientHello();
    // Keeps the half used below a real fragment: it must begin like a ClientHello and yet be
    // incomplete.
    ASSERT_GT(hello.size(), 100u);
    struct Case {
        const char* name;
        std::string bytes;
        bool reset;
        int error;
        const char* why;
    } cases[] = {
        {"plain FTP", "USER anonymous\r\n", false, WSAECONNABORTED, "wrong version number"},
        {"HTTP", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", false, WSAECONNABORTED, "http request"},
        {"nothing, then FIN", "", false, WSAECONNABORTED, "unexpected eof while reading"},
        {"half a ClientHello, then FIN", hello.substr(0, hello.size() / 2), false, WSAECONNABORTED,
         "unexpected eof while reading"},
        {"half a ClientHello, then reset", hello.substr(0, hello.size() / 2), true, WSAECONNRESET,
         "Connection reset by peer"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        rec.events.clear();
        Client c(port, clientCtx);
        Accept();
        Register();
        Start();
        if (!k.bytes.empty()) {
            // Written to the bare descriptor, past the client's SSL, which takes no part in this
            // test.
            ASSERT_EQ(write(c.fd, k.bytes.data(), k.bytes.size()), ssize_t(k.bytes.size()));
        }
        // Gives the server time to take the bytes before the end follows. A reset can discard data
        // that was received but not yet read, and the case would then no longer be that of half a
        // ClientHello.
        PumpFor(30);
        if (k.reset) c.Reset();
        else shutdown(c.fd, SHUT_WR);
        ASSERT_TRUE(PumpUntil([&] { return rec.Count(FD_CLOSE) > 0; }));
        // Another 20 ms of pumping after FD_CLOSE, so that a late extra event would make the count
        // of exactly two fail.
        PumpFor(20);
        ASSERT_EQ(rec.events.size(), 2u);
        EXPECT_EQ(rec.events[0].event, FD_TLS);
        EXPECT_EQ(rec.events[0].error, k.error);
        EXPECT_EQ(rec.events[1].event, FD_CLOSE);
        EXPECT_EQ(rec.events[1].error, k.error);
        EXPECT_EQ(TlsStateOf(ours), TlsState::failed);
        // Compared as a whole string, so the expected texts depend on the wording of OpenSSL and
        // of the system's error messages.
        EXPECT_STREQ(TlsDescription(ours), k.why);
        char buf[16];
        EXPECT_EQ(ws::recv(ours, buf, sizeof buf, 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), k.error);
        EXPECT_EQ(ws::send(ours, "x", 1, 0), SOCKET_ERROR);
        CloseOurs();
    }
}

// Several MiB each way at once: the server reads with small and large
// buffers (one recv a notification: what TLS keeps decrypted must be posted
// again) and sends until the socket is full.
TEST_F(TlsSockets, LargeTransfersBothWaysAreExact) {
    constexpr size_t kSize = 6 << 20;
    const std::string up = Pattern(kSize, 1), down = Pattern(kSize, 2);
    // With 1000 bytes a full record of 16384 takes 17 reads, and as the handler reads once per
    // FD_READ, the rest of the record has to be announced again. The larger buffer holds more than
    // one record can carry.
    for (int readSize : {1000, 256 * 1024}) {
        SCOPED_TRACE(readSize);
        rec.events.clear();
        Client c(port, clientCtx);
        Accept();
        Register();
        Start();
        std::string got;
        std::vector<char> buf(static_cast<size_t>(readSize));
        size_t sent = 0;
        bool failed = false;
        // Sends pieces of up to 100000 bytes until the socket takes no more, and adds what was
        // really taken, which may be less than the piece. After WSAEWOULDBLOCK the next FD_WRITE
        // carries on from sent; any other error marks the round as failed.
        auto sendMore = [&] {
            while (sent < down.size()) {
                int n = ws::send(ours, down.data() + sent, int(std::min<size_t>(down.size() - sent, 100000)), 0);
                if (n <= 0) {
                    failed |= WSAGetLastError() != WSAEWOULDBLOCK;
                    return;
                }
                sent += size_t(n);
            }
        };
        rec.onEvent = [&](const Event& e) {
            if (e.event == FD_WRITE) sendMore();
            if (e.event != FD_READ) return;
            int n = ws::recv(ours, buf.data(), readSize, 0);
            if (n > 0) got.append(buf.data(), size_t(n));
            else failed |= WSAGetLastError() != WSAEWOULDBLOCK;
        };
        std::atomic<bool> clientOk{false};
        std::string received(kSize, '\0');
        {
            Background client([&] {
                // The client uploads all 6 MiB before it reads a byte. The server's sends
                // therefore stall on the way, and it must keep reading meanwhile, or both sides
                // would wait for each other.
                clientOk = c.Handshake() && c.WriteAll(up.data(), kSize) &&
                           c.ReadExactly(&received[0], kSize);
            });
            // Both conditions are needed: the client may be done while the last uploaded bytes are
            // still on their way through the server.
            ASSERT_TRUE(PumpUntil([&] { return client.Done() && got.size() >= kSize; }, 60000))
                << got.size() << " " << sent;
        }
        EXPECT_FALSE(failed);
        EXPECT_TRUE(clientOk);
        EXPECT_TRUE(got == up) << got.size();
        EXPECT_TRUE(received == down);
        EXPECT_GT(rec.Count(FD_WRITE), 1);   // the socket was full at times
        CloseOurs();
    }
}

// TLS 1.3 key updates the client asks for while it uploads (the server only
// reads) and while it downloads (the server's socket is full at times, so
// its answer must wait for the record it is sending).
TEST_F(TlsSockets, KeyUpdatesOnTheWay) {
    // 4 MiB in steps of 256 KiB makes 16 key updates a round. The size has to stay a multiple of
    // the step, because the client moves a whole step each time.
    constexpr size_t kSize = 4 << 20, kStep = 256 << 10;
    const std::string data = Pattern(kSize, 5);
    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        rec.events.clear();
        Client c(port, clientCtx);
        Accept();
        Register();
        Start();
        std::string got;
        size_t sent = 0;
        bool failed = false;
        rec.onEvent = [&](const Event& e) {
            if (e.event == FD_READ) {
                char buf[65536];
                int n = ws::recv(ours, buf, sizeof buf, 0);
                if (n > 0) got.append(buf, size_t(n));
                else failed |= WSAGetLastError() != WSAEWOULDBLOCK;
            }
            while (e.event == FD_WRITE && !upload && sent < kSize) {
                int n = ws::send(ours, data.data() + sent, int(std::min<size_t>(kSize - sent, 65536)), 0);
                if (n <= 0) {
                    failed |= WSAGetLastError() != WSAEWOULDBLOCK;
                    break;
                }
                sent += size_t(n);
            }
        };
        std::string received(kSize, '\0');
        std::atomic<bool> clientOk{false};
        {
            Background client([&] {
                bool ok = c.Handshake();
                for (size_t at = 0; ok && at < kSize; at += kStep) {
                    // SSL_key_update only schedules the message and SSL_do_handshake sends it. The
                    // REQUESTED form also asks the server to change its own sending keys, which
                    // obliges it to write even during an upload.
                    ok = SSL_key_update(c.ssl, SSL_KEY_UPDATE_REQUESTED) == 1 && SSL_do_handshake(c.ssl) == 1;
                    ok = ok && (upload ? c.WriteAll(data.data() + at, kStep)
                                       : c.ReadExactly(&received[at], kStep));
                }
                clientOk = ok;
            });
            // In a download the client is done only when it has read the whole pattern. In an
            // upload the server may still have data to take, so its count is checked too.
            ASSERT_TRUE(PumpUntil([&] { return client.Done() && (!upload || got.size() >= kSize); },
                                  60000));
        }
        EXPECT_TRUE(clientOk);
        EXPECT_FALSE(failed);
        EXPECT_TRUE(upload ? got == data : received == data);
        EXPECT_EQ(TlsStateOf(ours), TlsState::established);
        CloseOurs();
    }
}

// A key update asked for while the server's socket is full and the client
// does not read: the answer waits until the record being sent is out.
TEST_F(TlsSockets, KeyUpdateWhileTheSocketIsFull) {
    Client c(port, clientCtx);
    Accept();
    Register();
    Start();
    const std::string data = Pattern(8 << 20, 6);
    size_t sent = 0;
    std::atomic<bool> full{false};
    bool failed = false;
    rec.onEvent = [&](const Event& e) {
        if (e.event == FD_READ) {
            char buf[64];
            // A key update carries no application data, so a read may be announced and still end
            // in WSAEWOULDBLOCK; only other errors count as failures.
            if (ws::recv(ours, buf, sizeof buf, 0) < 0) failed |= WSAGetLastError() != WSAEWOULDBLOCK;
        }
        while (e.event == FD_WRITE && sent < data.size()) {
            int n = ws::send(ours, data.data() + sent, int(std::min<size_t>(data.size() - sent, 65536)), 0);
            if (n <= 0) {
                failed |= WSAGetLastError() != WSAEWOULDBLOCK;
                // Also set when a send fails for another reason, so that the client's thread does
                // not wait forever for a full socket.
                full = true;
                break;
            }
            sent += size_t(n);
        }
    };
    std::string received(data.size(), '\0');
    std::atomic<bool> clientOk{false}, asked{false};
    {
        Background client([&] {
            bool ok = c.Handshake();
            while (ok && !full) usleep(1000);
            ok = ok && SSL_key_update(c.ssl, SSL_KEY_UPDATE_REQUESTED) == 1 && SSL_do_handshake(c.ssl) == 1;
            asked = true;
            usleep(50000);   // the server sees the request before the client reads again
            clientOk = ok && c.ReadExactly(&received[0], received.size());
        });
        ASSERT_TRUE(PumpUntil([&] { return client.Done(); }, 60000));
    }
    EXPECT_TRUE(clientOk);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(received == data);
    EXPECT_EQ(TlsStateOf(ours), TlsState::established);
    CloseOurs();
}

// How the peer ends the stream: close_notify is an end (recv 0), a FIN
// without it a truncation, a reset the peer's.
TEST_F(TlsSockets, EndsOfTheStream) {
    // The close_notify case also sends a FIN, right after the alert. What separates it from
    // finOnly is the alert alone.
    enum How { closeNotify, finOnly, reset };
    struct Case {
        const char* name;
        How how;
        int closeError;
        int recvResult;
        int recvError;
    } cases[] = {
        {"close_notify", closeNotify, 0, 0, 0},
        {"FIN without close_notify", finOnly, WSAECONNABORTED, SOCKET_ERROR, WSAECONNABORTED},
        {"reset", reset, WSAECONNRESET, SOCKET_ERROR, WSAECONNRESET},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        rec.events.clear();
        Client c(port, clientCtx);
        Accept();
        Register();
        Start();
        std::string got;
        std::atomic<size_t> gotLength{0};   // what the client's thread may look at
        rec.onEvent = [&](const Event& e) {
            if (e.event != FD_READ) return;
            char buf[64];
            int n = ws::recv(ours, buf, sizeof buf, 0);
            if (n > 0) got.append(buf, size_t(n));
            gotLength = got.size();
        };
        {
            Background client([&] {
                if (!c.Handshake() || !c.WriteAll("last words", 10)) return;
                if (k.how == closeNotify) SSL_shutdown(c.ssl);
                if (k.how == reset) {
                    // The reset waits until the server has read all ten bytes, since it could
                    // otherwise destroy them in transit. The peek gives 0 if the server has closed
                    // its side, which ends the wait early instead of looping for good.
                    char x;
                    while (gotLength < 10 && recv(c.fd, &x, 1, MSG_PEEK | MSG_DONTWAIT) != 0) usleep(1000);
                    c.Reset();
                } else {
                    shutdown(c.fd, SHUT_WR);
                }
            });
            ASSERT_TRUE(PumpUntil([&] { return rec.Count(FD_CLOSE) > 0 && client.Done(); }));
        }
        EXPECT_EQ(got, "last words");
        EXPECT_EQ(rec.Count(FD_CLOSE), 1);
        EXPECT_EQ(rec.First(FD_CLOSE)->error, k.closeError);
        char buf[16];
        // Cleared so that the code checked below can only come from this recv.
        WSASetLastError(0);
        EXPECT_EQ(ws::recv(ours, buf, sizeof buf, 0), k.recvResult);
        if (k.recvResult < 0) {
            EXPECT_EQ(WSAGetLastError(), k.recvError);
        }
        CloseOurs();
    }
}

// A second connection resumes the first one's session with the same session
// context, and with another one does not; TLS 1.2 and 1.3.
TEST_F(TlsSockets, ResumptionOnlyWithinTheSessionContext) {
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        for (bool sameContext : {true, false}) {
            SCOPED_TRACE(std::to_string(version) + (sameContext ? " same" : " other"));
            SSL_CTX* ctx = ClientContext(version);
            SSL_SESSION* session = nullptr;
            // The first round obtains a session and the second offers it on a new connection.
            for (int round = 0; round < 2; ++round) {
                rec.events.clear();
                Client c(port, ctx);
                if (session) SSL_set_session(c.ssl, session);
                Accept();
                Register();
                // Round 0 uses "control 1" throughout. Round 1 repeats it or switches to "control
                // 2", and asks for no new tickets, since its own session is not used again.
                Start(round == 0 || sameContext ? "control 1" : "control 2", round == 0);
                std::atomic<bool> clientOk{false};
                rec.onEvent = [&](const Event& e) {
                    if (e.event == FD_WRITE) ws::send(ours, "!", 1, 0);
                };
                {
                    Background client([&] {
                        char x;
                        clientOk = c.Handshake() && c.ReadExactly(&x, 1);   // the tickets come before it
                        SSL_shutdown(c.ssl);   // a session freed without it cannot be resumed
                    });
                    ASSERT_TRUE(PumpUntil([&] { return client.Done(); }));
                }
                EXPECT_TRUE(clientOk);
                if (round == 0) {
                    EXPECT_FALSE(TlsSessionReused(ours));
                    // Takes a reference of its own, so the session outlives this round's client
                    // and is released after both rounds. It is fetched after the client has read a
                    // byte, because under TLS 1.3 the ticket arrives only after the handshake.
                    session = SSL_get1_session(c.ssl);
                    ASSERT_NE(session, nullptr);
                } else {
                    EXPECT_EQ(TlsSessionReused(ours), sameContext);
                    // Both ends are asked, as each keeps its own view of whether the session was
                    // resumed.
                    EXPECT_EQ(SSL_session_reused(c.ssl) == 1, sameContext);
                }
                CloseOurs();
            }
            SSL_SESSION_free(session);
            SSL_CTX_free(ctx);
        }
    }
}

std::atomic<int> ticketsSeen{0};

// Runs inside the client's SSL calls, hence on its thread, which is why the counter is atomic.
// Returning 0 tells OpenSSL that no reference to the session was kept.
int CountTicket(SSL*, SSL_SESSION*) {
    ++ticketsSeen;
    return 0;
}

// TLS 1.3: a data connection (sendTickets false) sends no session ticket.
TEST_F(TlsSockets, NoTicketsWhenNotWanted) {
    for (bool tickets : {true, false}) {
        SCOPED_TRACE(tickets ? "tickets" : "none");
        SSL_CTX* ctx = ClientContext(TLS1_3_VERSION);
        // The client side of the cache has to be on for the callback to be called; the sessions
        // themselves are not stored.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(ctx, CountTicket);
        ticketsSeen = 0;
        Client c(port, ctx);
        Accept();
        Register();
        Start("data", tickets);
        rec.onEvent = [&](const Event& e) {
            // The byte gives the client something to read after the handshake. Tickets sent ahead
            // of it are processed on the way to it, so the count is settled once the byte has
            // arrived.
            if (e.event == FD_WRITE) ws::send(ours, "!", 1, 0);
        };
        std::atomic<bool> clientOk{false};
        {
            Background client([&] {
                char x;
                clientOk = c.Handshake() && c.ReadExactly(&x, 1);
            });
            ASSERT_TRUE(PumpUntil([&] { return client.Done(); }));
        }
        EXPECT_TRUE(clientOk);
        if (tickets) {
            EXPECT_GE(ticketsSeen.load(), 1);
        } else {
            EXPECT_EQ(ticketsSeen.load(), 0);
        }
        CloseOurs();
        SSL_CTX_free(ctx);
    }
}

// closesocket on a socket whose buffer is full: it returns at once, the
// descriptor stays open until the rest and close_notify are out, and the
// client reads every byte the sends took and a clean end.
TEST_F(TlsSockets, CloseSendsCloseNotifyAfterAFullBuffer) {
    Client c(port, clientCtx);
    Accept();
    Register();
    Start();
    std::atomic<bool> handshaken{false}, readNow{false};
    std::atomic<size_t> clientGot{0};
    std::atomic<int> clientEnd{0};
    // Declared after c, so it is destroyed first: the thread is joined before the SSL it uses is
    // freed. Until readNow is set the client reads nothing, which lets the server's buffer fill
    // up.
    Background client([&] {
        handshaken = c.Handshake();
        while (!readNow) usleep(1000);
        char buf[65536];
        size_t got;
        while (SSL_read_ex(c.ssl, buf, sizeof buf, &got) == 1) clientGot += got;
        clientEnd = SSL_get_error(c.ssl, 0);
    });
    ASSERT_TRUE(PumpUntil([&] { return handshaken && rec.Count(FD_WRITE) > 0; }));
    std::string block = Pattern(100000, 3);
    // Counts what the sends accepted, not what has left the machine. The client must later receive
    // exactly this many bytes.
    size_t sent = 0;
    int n;
    while ((n = ws::send(ours, block.data(), int(block.size()), 0)) > 0) sent += size_t(n);
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    SOCKET closed = ours;
    ours = INVALID_SOCKET;
    // Taken before the close, so that any notification delivered afterwards shows up as a
    // difference.
    size_t before = rec.events.size();
    ASSERT_EQ(ws::closesocket(closed), 0);
    EXPECT_TRUE(DescriptorOpen(closed));   // close_notify could not go out yet
    readNow = true;
    EXPECT_TRUE(PumpUntil([&] { return !DescriptorOpen(closed); }));
    // The codes of SSL_get_error for an ended read are not zero, so any other value than the
    // initial 0 means the client has left its loop.
    EXPECT_TRUE(PumpUntil([&] { return clientEnd != 0; }));
    EXPECT_EQ(clientGot.load(), sent);
    EXPECT_EQ(clientEnd.load(), SSL_ERROR_ZERO_RETURN);
    EXPECT_EQ(rec.events.size(), before);   // nothing after the close
}

// A client that never reads again: the closed socket is given up on after
// a few seconds.
TEST_F(TlsSockets, CloseGivesUpOnAClientThatNeverReads) {
    Client c(port, clientCtx);
    Accept();
    Register();
    Start();
    std::atomic<bool> handshaken{false}, finished{false};
    Background client([&] {
        handshaken = c.Handshake();
        while (!finished) usleep(1000);
    });
    ASSERT_TRUE(PumpUntil([&] { return handshaken && rec.Count(FD_WRITE) > 0; }));
    std::string block = Pattern(100000, 4);
    // The data is of no interest here; the loop only fills the socket, so that the close has
    // something it cannot deliver.
    while (ws::send(ours, block.data(), int(block.size()), 0) > 0) {
    }
    SOCKET closed = ours;
    ours = INVALID_SOCKET;
    ASSERT_EQ(ws::closesocket(closed), 0);
    uint64_t start = msgloop::GetTickCount64();
    EXPECT_TRUE(PumpUntil([&] { return !DescriptorOpen(closed); }, 15000));
    // The lower bound shows that the close does wait for the client for a while, and does not drop
    // the unsent rest at once.
    EXPECT_GE(msgloop::GetTickCount64() - start, 1000u);
    finished = true;
}

// A new registration reports what is true now, as for plain sockets, also
// when the data waits decrypted inside TLS and the socket itself is empty.
TEST_F(TlsSockets, RegistrationReportsDataTlsHolds) {
    Client c(port, clientCtx);
    Accept();
    Register();
    Start();
    Background client([&] { c.Handshake() && c.WriteAll("abc", 3); });
    // No onEvent is set in this test, so nobody reads the three bytes and the count of FD_READ
    // stays at one until the new registration.
    ASSERT_TRUE(PumpUntil([&] { return client.Done() && rec.Count(FD_READ) == 1; }));
    int waiting = -1;
    ASSERT_EQ(ioctl(ours, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0);   // the record was taken from the socket
    Register(FD_READ | FD_CLOSE);
    ASSERT_TRUE(PumpUntil([&] { return rec.Count(FD_READ) == 2; }));
    char buf[8];
    EXPECT_EQ(ws::recv(ours, buf, sizeof buf, 0), 3);
    CloseOurs();
}

// sendfile hands file contents to the socket inside the kernel, where this layer has no chance to
// encrypt them. The refusal must be recognisable, so that the caller can read the file and use
// send instead.
TEST_F(TlsSockets, SendfileIsLeftToTheCaller) {
    Client c(port, clientCtx);
    Accept();
    Register();
    Start();
    Background client([&] { c.Handshake(); });
    ASSERT_TRUE(PumpUntil([&] { return Tls() && client.Done(); }));
    // Merely a file that exists and can be read wherever the test runs; its contents do not
    // matter.
    int file = open("/proc/self/exe", O_RDONLY);
    bool fileError = false;
    EXPECT_EQ(ws::sendfile(ours, file, 4096, &fileError), -1);
    EXPECT_TRUE(fileError);
    EXPECT_EQ(WSAGetLastError(), WSAEOPNOTSUPP);
    close(file);
    CloseOurs();
}

TEST_F(TlsSockets, ContextThatCannotBeUsedSaysWhy) {
    // In order: no certificate file, no key file, a file that exists but holds a key in place of a
    // certificate, and a key that belongs to another certificate.
    struct Case {
        std::string cert, key, says;
    } cases[] = {
        {dir + "/missing.pem", dir + "/key.pem", "/missing.pem"},
        {dir + "/cert.pem", dir + "/missing.pem", "/missing.pem"},
        {dir + "/key.pem", dir + "/key.pem", "certificate"},
        {dir + "/cert.pem", dir + "/otherkey.pem", "otherkey.pem: error:05800074:x509 certificate routines::key values mismatch"},
    };
    for (const Case& k : cases) {
        char error[512] = "";
        EXPECT_EQ(LoadTlsServerContext(k.cert.c_str(), k.key.c_str(), error, sizeof error), nullptr);
        // Only a part of the message has to match. The paths are given without the temporary
        // directory, while the last case also fixes OpenSSL's own error text.
        EXPECT_NE(strstr(error, k.says.c_str()), nullptr) << error;
    }
}

} // namespace
