// Package signatures checked by the system's cryptography, and the site's trust.
// The certificates and signatures are made by stock OpenSSL in a ctest fixture
// (make-test-pki.sh, make-test-signatures.sh) into the folder KV73_TEST_PKI names,
// so this program needs no OpenSSL of its own and runs the same on every system.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "firmware/PackageSignature.h"
#include "firmware/SiteTrust.h"
#include "tests/doubles/ScratchDir.h"
#include "tests/firmware/SiteTrustSupport.h"

namespace {

// Each test gets a new fixture object, so nothing carries over between tests except the files on
// disk. Only the folder's path is kept in m_Pki; Pki() reads its file again on each call, so a
// test that uses the same bytes many times loads them once into a local.
class SignatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // getenv gives a null pointer when the variable is not set, and a std::string must not be
        // built from null, so this check has to come before m_Pki is filled. A fatal failure in
        // SetUp also makes GoogleTest skip the test's body.
        const char* folder = std::getenv("KV73_TEST_PKI");
        ASSERT_TRUE(folder != nullptr && *folder != '\0')
            << "KV73_TEST_PKI names no folder: run this through ctest (its fixture makes the certificates)";
        m_Pki = std::string(folder) + "/";
        // One known signature is read as a sample: a folder that is named but not filled stops
        // here with its path, not later as a row of puzzling verdicts.
        ASSERT_FALSE(Pki("signatures/good.p7s").empty()) << "no signatures in " << m_Pki;
    }

    // A file the fixture made, by its name under KV73_TEST_PKI.
    std::string Pki(const std::string& name) const { return ReadWholeFile(m_Pki + name); }
    std::string Signature(const std::string& name) const { return Pki("signatures/" + name + ".p7s"); }

    // The manifest of the fixture's package, rebuilt as the updater rebuilds it.
    std::string Manifest() const
    {
        // The file holds two digests on two lines. The first runs up to the newline; the second is
        // the 64 characters after it, so a line ending behind it stays out of the manifest.
        const std::string digests = Pki("signatures/package.sha256");
        const size_t lineEnd = digests.find('\n');
        return PackageManifest(digests.substr(0, lineEnd), digests.substr(lineEnd + 1, 64));
    }

    std::string m_Pki;
};

// The problem's name, so that a failure reads as words.
const char* Name(SignatureProblem problem)
{
    switch (problem) {
    case SignatureProblem::None: return "None";
    case SignatureProblem::Missing: return "Missing";
    case SignatureProblem::Unreadable: return "Unreadable";
    case SignatureProblem::Malformed: return "Malformed";
    case SignatureProblem::NotMatching: return "NotMatching";
    case SignatureProblem::Untrusted: return "Untrusted";
    case SignatureProblem::Expired: return "Expired";
    case SignatureProblem::NotForCodeSigning: return "NotForCodeSigning";
    }
    return "?";
}

// A file that says it is a certificate and is not one, and one that does not even say so.
const std::string kJunkPem = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
// The length is given because the third escape is a zero byte: without the 8, the string would end
// after three bytes and "junk" would be lost.
const std::string kJunkDer = std::string("\x30\x82\x01\x00junk", 8);

}  // namespace

TEST_F(SignatureTest, ManifestIsTheOneTheMakersToolSigns)
{
    // Compares the updater's way of building the manifest with the text that was signed. If the
    // two ever differ by a byte, the good signatures below stop matching, and this test tells that
    // cause apart from a fault in the verifier.
    EXPECT_EQ(Manifest(), Pki("signatures/manifest"));
}

TEST_F(SignatureTest, EachSignatureAgainstTheRootsGiven)
{
    const std::string root = Pki("root.pem");
    const std::string rootDer = Pki("root.der");
    const std::string strangerRoot = Pki("stranger-root.pem");
    const std::string manifest = Manifest();
    // The same manifest with the firmware's digest one digit off: a file changed after signing.
    std::string changed = manifest;
    // Swaps the last character but one: '0' becomes '1' and anything else becomes '0', so the
    // result differs whatever the digest was, while length and layout stay the same.
    changed[changed.size() - 2] = changed[changed.size() - 2] == '0' ? '1' : '0';

    struct Case {
        const char* what;
        std::vector<std::string> roots;
        std::string signature;
        // Refers to manifest or changed above, which both outlive the table.
        const std::string& content;
        SignatureProblem problem;
        const char* signer;   // nullptr: not looked at
        size_t rootProblems;  // roots named as not certificates
    };
    // Neighbouring rows differ in little, so that a failing one points at its cause. "chained" and
    // "chained-alone" have the same signer and root, and only the intermediate decides between
    // None and Untrusted. Untrusted, Expired and NotForCodeSigning rows mostly still expect the
    // signer's name, so the verifier must report who signed even when it refuses. The oversized
    // row is one byte above kMaxSignatureBytes, the smallest size over the limit.
    const Case cases[] = {
        {"good signer, root in PEM", {root}, Signature("good"), manifest, SignatureProblem::None, "KV73 Test Signer", 0},
        {"good signer, root in DER", {rootDer}, Signature("good"), manifest, SignatureProblem::None, "KV73 Test Signer",
         0},
        {"good signer, its root among others", {strangerRoot, root}, Signature("good"), manifest,
         SignatureProblem::None, "KV73 Test Signer", 0},
        {"its root second in one PEM file of two", {strangerRoot + root}, Signature("good"), manifest,
         SignatureProblem::None, "KV73 Test Signer", 0},
        {"junk roots left out, the others used", {kJunkPem, rootDer, kJunkDer}, Signature("good"), manifest,
         SignatureProblem::None, "KV73 Test Signer", 2},
        {"good signer, no signed attributes", {root}, Signature("no-attributes"), manifest, SignatureProblem::None,
         "KV73 Test Signer", 0},
        {"no signed attributes, manifest changed", {root}, Signature("no-attributes"), changed,
         SignatureProblem::NotMatching, nullptr, 0},
        {"chained signer, intermediate carried", {root}, Signature("chained"), manifest, SignatureProblem::None,
         "KV73 Chained Signer", 0},
        {"chained signer, intermediate missing", {root}, Signature("chained-alone"), manifest,
         SignatureProblem::Untrusted, "KV73 Chained Signer", 0},
        {"stranger signer", {root}, Signature("stranger"), manifest, SignatureProblem::Untrusted, "Stranger Signer",
         0},
        {"stranger signer carrying its own root", {root}, Signature("stranger-with-root"), manifest,
         SignatureProblem::Untrusted, "Stranger Signer", 0},
        {"no roots at all", {}, Signature("good"), manifest, SignatureProblem::Untrusted, "KV73 Test Signer", 0},
        {"only junk for roots", {kJunkPem}, Signature("good"), manifest, SignatureProblem::Untrusted, nullptr, 1},
        {"signer's certificate not carried", {root}, Signature("no-certificate"), manifest,
         SignatureProblem::Untrusted, nullptr, 0},
        {"expired signer", {root}, Signature("expired"), manifest, SignatureProblem::Expired, "KV73 Expired Signer",
         0},
        {"server-only certificate", {root}, Signature("tls"), manifest, SignatureProblem::NotForCodeSigning,
         "KV73 Server Only", 0},
        {"manifest changed after signing", {root}, Signature("good"), changed, SignatureProblem::NotMatching,
         nullptr, 0},
        {"signature of another manifest", {root}, Signature("other"), manifest, SignatureProblem::NotMatching,
         nullptr, 0},
        {"truncated", {root}, Signature("truncated"), manifest, SignatureProblem::Malformed, nullptr, 0},
        {"garbage", {root}, Signature("garbage"), manifest, SignatureProblem::Malformed, nullptr, 0},
        {"empty", {root}, Signature("empty"), manifest, SignatureProblem::Malformed, nullptr, 0},
        {"far too large", {root}, std::string(size_t(kMaxSignatureBytes) + 1, '\x30'), manifest,
         SignatureProblem::Malformed, nullptr, 0},
        {"a certificate, not a signature", {root}, rootDer, manifest, SignatureProblem::Malformed, nullptr, 0},
        {"a message that is not signed", {root}, Signature("data"), manifest, SignatureProblem::Malformed, nullptr, 0},
        {"content carried inside (not detached)", {root}, Signature("attached"), manifest, SignatureProblem::Malformed,
         nullptr, 0},
        {"two signers", {root}, Signature("two-signers"), manifest, SignatureProblem::Malformed, nullptr, 0},
        {"a digest nobody knows", {root}, Signature("unknown-digest"), manifest, SignatureProblem::Malformed, nullptr,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New for each row, so the count below belongs to this row's roots alone. With {kJunkPem,
        // rootDer, kJunkDer} two entries are expected, one for each junk root, and the signature
        // still passes through rootDer.
        std::vector<std::string> problems;
        const auto verifier = MakeSystemSignatureVerifier(c.roots, problems);
        // A verifier is expected even from an empty list or from junk alone; having no usable root
        // shows up later as Untrusted, not as a failure to make one.
        ASSERT_TRUE(verifier);
        EXPECT_EQ(problems.size(), c.rootProblems);
        const SignatureCheck check = verifier->Verify(c.signature, c.content);
        // Compared as names and not as enum values, so a failure prints "Expired" and not a
        // number; the verifier's own detail is added to the message.
        EXPECT_STREQ(Name(check.problem), Name(c.problem)) << check.detail;
        // The guard is needed for more than skipping: a string must not be compared with a null
        // pointer.
        if (c.signer) {
            EXPECT_EQ(check.signer, c.signer);
        }
        if (check.problem == SignatureProblem::None) {
            EXPECT_EQ(check.detail, "");
        }
    }
}

// Several ports' threads check their packages with the one verifier at once.
TEST_F(SignatureTest, OneVerifierOnSeveralThreadsAtOnce)
{
    // All inputs are made before the first thread starts and are only read afterwards, so the
    // verifier is the one thing whose sharing is under test.
    std::vector<std::string> problems;
    const auto verifier = MakeSystemSignatureVerifier({Pki("root.pem")}, problems);
    const std::string manifest = Manifest();
    const std::string good = Signature("good"), expired = Signature("expired"), other = Signature("other");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Four threads with 25 rounds each make 100 checks. t is captured by value because the loop
    // changes it while threads already run; the rest is captured by reference and must stay alive
    // until the joins.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // The offset by t makes the threads ask for different verdicts at the same time:
                // in round 0 they check good, expired, other and good. A result leaking from one
                // call into another would then be counted.
                switch ((t + i) % 3) {
                // Each comparison adds 0 or 1 to the atomic counter, so the threads share no other
                // result and the test makes one assertion at the end.
                case 0: wrong += verifier->Verify(good, manifest).problem != SignatureProblem::None; break;
                case 1: wrong += verifier->Verify(expired, manifest).problem != SignatureProblem::Expired; break;
                default: wrong += verifier->Verify(other, manifest).problem != SignatureProblem::NotMatching; break;
                }
            }
        });
    }
    // Joining comes before the counter is read and before the captured locals go; destroying a
    // thread that is still joinable would end the program.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

// The build's KV73_MAKER_ROOT_CERT (the test's build passes it on): its bytes,
// exactly, are in the program; none when the build named none.
TEST(EmbeddedRoots, AreTheBytesOfTheFileTheBuildNamed)
{
    const char* named = KV73_MAKER_ROOT_CERT_FILE;
    if (*named == '\0') {
        EXPECT_TRUE(EmbeddedRootCertificates().empty());
        return;
    }
    const std::string bytes = ReadWholeFile(named);
    ASSERT_FALSE(bytes.empty()) << named;
    // One element with the whole file in it: splitting the file or converting its format on the
    // way into the program would fail here.
    EXPECT_EQ(EmbeddedRootCertificates(), std::vector<std::string>{bytes});
}

TEST(TrustPolicy, WordsCommentsAndBlankLines)
{
    struct Case {
        const char* text;
        bool requireSignature;
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {"", false, {}},
        {"# nothing asked yet\n\n", false, {}},
        {"require-signature\n", true, {}},
        {"  require-signature\t# since the audit\r\n", true, {}},
        {"require-signature", true, {}},
        {"# the site's rule\nrequire-signatures\n", false, {"line 2: \"require-signatures\" is not a policy"}},
        {"require-signature\nallow-unsigned\n", true, {"line 2: \"allow-unsigned\" is not a policy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TrustPolicy policy = ParseTrustPolicy(c.text);
        EXPECT_EQ(policy.requireSignature, c.requireSignature);
        EXPECT_EQ(policy.problems, c.problems);
    }
}

// The site folder named by KV73_SITE_DIR, as an administrator fills it.
class SiteTrustTest : public SignatureTest {
protected:
    void SetUp() override
    {
        // The base part must run first, since the tests here read certificates through m_Pki.
        SignatureTest::SetUp();
        const char* old = std::getenv("KV73_SITE_DIR");
        // Copied at once, because changing the environment may invalidate the pointer getenv
        // returned. An unset variable is kept as "", which SetTestEnvironment turns back into
        // removal in TearDown.
        m_Old = old ? old : "";
        SetTestEnvironment("KV73_SITE_DIR", site.Root());
    }
    void TearDown() override { SetTestEnvironment("KV73_SITE_DIR", m_Old); }

    // Whether any of `problems` holds both `path` and `reason`.
    static bool Names(const std::vector<std::string>& problems, const std::string& path, const std::string& reason)
    {
        for (const std::string& problem : problems) {
            if (problem.find(path) != std::string::npos && problem.find(reason) != std::string::npos)
                return true;
        }
        return false;
    }

    // Built with the fixture, so its path is there before SetUp puts it in the environment, and it
    // outlives TearDown.
    ScratchDir site;
    std::string m_Old;
};

TEST_F(SiteTrustTest, NothingThereIsNoProblem)
{
    // "" stands for the site folder that exists but is empty, the other for a folder that does not
    // exist. Both must give no requirement, no roots and no complaint, with the folder's path
    // still reported.
    for (const char* folder : {"", "nothing-here"}) {
        SCOPED_TRACE(folder);
        const std::string path = *folder ? site.PathOf(folder) : site.Root();
        SetTestEnvironment("KV73_SITE_DIR", path);
        const SiteTrust trust = ReadSiteTrust();
        EXPECT_EQ(trust.folder, path);
        EXPECT_FALSE(trust.policy.requireSignature);
        EXPECT_TRUE(trust.policy.problems.empty());
        EXPECT_TRUE(trust.rootCertificates.empty());
        EXPECT_TRUE(trust.problems.empty());
    }
}

TEST_F(SiteTrustTest, PolicyAndTrustedRootsInAnyForm)
{
    site.Write("policy.conf", "# this site's rule\n\nrequire-signature\nrequire-signatures\n");
    site.Write("trusted/site-root.pem", Pki("root.pem"));
    // The ending in capitals must be recognised like the small one.
    site.Write("trusted/site-root.DER", Pki("root.der"));
    site.Write("trusted/junk.crt", "not a certificate");
    site.Write("trusted/README.txt", Pki("stranger-root.pem"));  // not a certificate's name: never read
    // 1,048,577 bytes, one more than the limit of 1 MB.
    site.Write("trusted/huge.cer", std::string(1024 * 1024 + 1, '-'));
    site.MakeDir("trusted/folder.pem");
    const bool fifo = MakeFifo(site.PathOf("trusted/fifo.pem"));

    const SiteTrust trust = ReadSiteTrust();  // a FIFO read as a file would hang here
    EXPECT_EQ(trust.folder, site.Root());
    EXPECT_TRUE(trust.policy.requireSignature);
    EXPECT_EQ(trust.policy.problems, std::vector<std::string>{"line 4: \"require-signatures\" is not a policy"});
    // The order is that of the file names: junk.crt, site-root.DER, site-root.pem. The junk is
    // handed on as read, because reading the folder does not judge contents; that is left to the
    // verifier below.
    EXPECT_EQ(trust.rootCertificates,
              (std::vector<std::string>{"not a certificate", Pki("root.der"), Pki("root.pem")}));
    EXPECT_TRUE(Names(trust.problems, "huge.cer", "larger than 1 MB"));
    EXPECT_TRUE(Names(trust.problems, "folder.pem", "not a regular file"));
    if (fifo) {
        EXPECT_TRUE(Names(trust.problems, "fifo.pem", "not a regular file"));
    }
    // The exact count shows that README.txt is passed over without a complaint. The third problem
    // is expected only where a FIFO could be made.
    EXPECT_EQ(trust.problems.size(), fifo ? 3u : 2u);

    // What was read is what the verifier trusts: the junk named, the roots used.
    std::vector<std::string> problems;
    const auto verifier = MakeSystemSignatureVerifier(trust.rootCertificates, problems);
    EXPECT_EQ(problems.size(), 1u);
    EXPECT_EQ(verifier->Verify(Signature("good"), Manifest()).problem, SignatureProblem::None);
}
