#include "firmware/SiteTrust.h"

#include <windows.h>

#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Each crypt32 handle closes itself, on every path out.
struct MsgCloser {
    void operator()(void* msg) const { CryptMsgClose(msg); }
};
struct StoreCloser {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
struct CertFreer {
    void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
struct ChainFreer {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
struct EngineFreer {
    void operator()(void* engine) const { CertFreeCertificateChainEngine(engine); }
};
using Msg = std::unique_ptr<std::remove_pointer_t<HCRYPTMSG>, MsgCloser>;
using Store = std::unique_ptr<std::remove_pointer_t<HCERTSTORE>, StoreCloser>;
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFreer>;
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;
using Engine = std::unique_ptr<std::remove_pointer_t<HCERTCHAINENGINE>, EngineFreer>;

std::string Utf8(const wchar_t* text, int length)
{
    if (length <= 0)
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], size, nullptr, nullptr);
    return out;
}

// The system's words for `error`, with its number (crypt32's own errors have no
// words on some systems, and the number is what a search finds).
std::string SystemWords(DWORD error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string words = Utf8(buffer, static_cast<int>(length));
    if (buffer != nullptr)
        LocalFree(buffer);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                              words.back() == '.'))
        words.pop_back();
    char number[16];
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(error));
    return words.empty() ? std::string("error ") + number : words + " (" + number + ")";
}

std::string LastError(const char* what)
{
    return std::string(what) + ": " + SystemWords(GetLastError());
}

// A parameter of the message as raw bytes; empty when it has none.
bool MsgParam(HCRYPTMSG msg, DWORD type, DWORD index, std::vector<BYTE>& out)
{
    DWORD size = 0;
    if (!CryptMsgGetParam(msg, type, index, nullptr, &size))
        return false;
    out.resize(size);
    if (size != 0 && !CryptMsgGetParam(msg, type, index, out.data(), &size))
        return false;
    out.resize(size);
    return true;
}

// The certificate's common name, else its whole subject.
std::string SignerName(const CERT_CONTEXT* cert)
{
    wchar_t name[512];
    DWORD length = CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), name,
                                      sizeof name / sizeof name[0]);
    if (length > 1)
        return Utf8(name, static_cast<int>(length - 1));
    length = CertNameToStrW(kEncoding, &cert->pCertInfo->Subject, CERT_X500_NAME_STR, name,
                            sizeof name / sizeof name[0]);
    return length > 1 ? Utf8(name, static_cast<int>(length - 1)) : std::string();
}

// The DER certificates in `text`: every PEM block in it, or the bytes themselves.
std::vector<std::string> CertificatesIn(const std::string& text)
{
    static const char kBegin[] = "-----BEGIN CERTIFICATE-----";
    static const char kEnd[] = "-----END CERTIFICATE-----";
    std::vector<std::string> found;
    size_t begin = text.find(kBegin);
    if (begin == std::string::npos) {
        found.push_back(text);
        return found;
    }
    while (begin != std::string::npos) {
        const size_t end = text.find(kEnd, begin);
        if (end == std::string::npos) {
            found.emplace_back();  // cut off: not a certificate
            break;
        }
        const std::string block = text.substr(begin, end + sizeof kEnd - 1 - begin);
        DWORD size = 0;
        std::string der;
        if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                 &size, nullptr, nullptr) &&
            size > 0) {
            der.assign(size, '\0');
            if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                      reinterpret_cast<BYTE*>(&der[0]), &size, nullptr, nullptr))
                der.clear();
            der.resize(size);
        }
        found.push_back(der);
        begin = text.find(kBegin, end);
    }
    return found;
}

// Just enough DER to read the signed data's list of digest algorithms, which is
// not among the parameters crypt32 gives.
class Der {
public:
    Der() = default;
    Der(const BYTE* bytes, size_t count) : m_Next(bytes), m_End(bytes + count) {}

    // The next element, if it has `tag`, with its contents; false when there is
    // none, it has another tag, or its length is not one DER allows here.
    bool Next(BYTE tag, Der& contents)
    {
        if (m_End - m_Next < 2 || m_Next[0] != tag)
            return false;
        const BYTE* at = m_Next + 2;
        size_t length = m_Next[1];
        if (length & 0x80) {
            const size_t bytes = length & 0x7F;
            if (bytes == 0 || bytes > 4 || static_cast<size_t>(m_End - at) < bytes)
                return false;  // an indefinite length is BER, not DER
            length = 0;
            for (size_t i = 0; i < bytes; ++i)
                length = (length << 8) | *at++;
        }
        if (static_cast<size_t>(m_End - at) < length)
            return false;
        contents = Der(at, length);
        m_Next = at + length;
        return true;
    }
    bool AtEnd() const { return m_Next == m_End; }

    // The contents of an object identifier, dotted ("2.16.840.1.101.3.4.2.1");
    // empty when they are not one.
    std::string Oid() const
    {
        std::string dotted;
        unsigned long arc = 0;
        for (const BYTE* at = m_Next; at < m_End; ++at) {
            if (arc > (~0ul >> 7))
                return std::string();  // an arc too large for anything this program knows
            arc = (arc << 7) | (*at & 0x7Fu);
            if (*at & 0x80)
                continue;
            if (dotted.empty()) {
                const unsigned long top = arc < 80 ? arc / 40 : 2;
                dotted = std::to_string(top) + "." + std::to_string(arc - 40 * top);
            } else {
                dotted += "." + std::to_string(arc);
            }
            arc = 0;
        }
        return m_Next < m_End && !(m_End[-1] & 0x80) ? dotted : std::string();
    }

private:
    const BYTE* m_Next = nullptr;
    const BYTE* m_End = nullptr;
};

// What crypt32 does not show of a signature's layout: whether it is signed data
// at all, the digest algorithms it lists, and whether it carries content.
enum class Layout { Unreadable, NotSigned, Attached, Detached };
Layout ReadLayout(const std::string& signature, std::vector<std::string>& digests)
{
    Der all(reinterpret_cast<const BYTE*>(signature.data()), signature.size());
    Der contentInfo, type, explicitContent, signedData, version, set, encapsulated, innerType, inner;
    if (!all.Next(0x30, contentInfo) || !contentInfo.Next(0x06, type))
        return Layout::Unreadable;
    if (type.Oid() != szOID_RSA_signedData)
        return Layout::NotSigned;
    if (!contentInfo.Next(0xA0, explicitContent) || !explicitContent.Next(0x30, signedData) ||
        !signedData.Next(0x02, version) || !signedData.Next(0x31, set) || !signedData.Next(0x30, encapsulated) ||
        !encapsulated.Next(0x06, innerType))
        return Layout::Unreadable;
    while (!set.AtEnd()) {
        Der algorithm, oid;
        if (!set.Next(0x30, algorithm) || !algorithm.Next(0x06, oid) || oid.Oid().empty())
            return Layout::Unreadable;
        digests.push_back(oid.Oid());
    }
    return encapsulated.AtEnd() ? Layout::Detached : Layout::Attached;
}

// A refusal; the details are taken by pointer and reference, so that the many
// call sites build no strings of their own (the window must stay small).
SignatureCheck Problem(SignatureProblem problem, const char* detail, const std::string* signer = nullptr)
{
    SignatureCheck check;
    check.problem = problem;
    check.detail = detail;
    if (signer != nullptr)
        check.signer = *signer;
    return check;
}
SignatureCheck Problem(SignatureProblem problem, const std::string& detail, const std::string* signer = nullptr)
{
    return Problem(problem, detail.c_str(), signer);
}

bool SameBytes(const CERT_CONTEXT* cert, const std::string& der)
{
    return cert->cbCertEncoded == der.size() && std::memcmp(cert->pbCertEncoded, der.data(), der.size()) == 0;
}

class Crypt32SignatureVerifier final : public ISignatureVerifier {
public:
    explicit Crypt32SignatureVerifier(std::vector<std::string> roots) : m_Roots(std::move(roots)) {}

    // Everything is made afresh for each call from the roots' bytes, which are
    // only read: calls from several threads share nothing else.
    SignatureCheck Verify(const std::string& signature, const std::string& content) override
    {
        if (signature.empty())
            return Problem(SignatureProblem::Malformed, "the signature file is empty");
        if (signature.size() > static_cast<size_t>(kMaxSignatureBytes))
            return Problem(SignatureProblem::Malformed, "the signature file is too large to be a signature");
        const BYTE* signatureBytes = reinterpret_cast<const BYTE*>(signature.data());
        const DWORD signatureSize = static_cast<DWORD>(signature.size());

        Msg msg(CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr));
        if (!msg)
            return Problem(SignatureProblem::Malformed, LastError("CryptMsgOpenToDecode"));
        if (!CryptMsgUpdate(msg.get(), signatureBytes, signatureSize, TRUE))
            return Problem(SignatureProblem::Malformed, LastError("not a CMS signature"));
        // A signature that carries content of its own would be checked against
        // that content, not the package's: such a file is refused outright. The
        // digests it says it was made with must each be one the system knows,
        // the signer's among them (below): no signer's tool makes others.
        std::vector<std::string> listed;
        switch (ReadLayout(signature, listed)) {
        case Layout::Unreadable:
            return Problem(SignatureProblem::Malformed, "not laid out as CMS signed data");
        case Layout::NotSigned:
            return Problem(SignatureProblem::Malformed, "a CMS message, but not a signed one");
        case Layout::Attached:
            return Problem(SignatureProblem::Malformed, "the signature carries content of its own: not a detached one");
        case Layout::Detached:
            break;
        }
        for (const std::string& oid : listed)
            if (CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(oid.c_str()), CRYPT_HASH_ALG_OID_GROUP_ID) ==
                nullptr)
                return Problem(SignatureProblem::Malformed, "the signature names a digest algorithm not known here (" +
                                                                oid + ")");

        DWORD signers = 0;
        DWORD size = sizeof signers;
        if (!CryptMsgGetParam(msg.get(), CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size))
            return Problem(SignatureProblem::Malformed, LastError("the signers could not be counted"));
        if (signers != 1)
            return Problem(SignatureProblem::Malformed,
                           "the signature has " + std::to_string(signers) + " signers, not one");
        if (!CryptMsgUpdate(msg.get(), reinterpret_cast<const BYTE*>(content.data()),
                            static_cast<DWORD>(content.size()), TRUE))
            return Problem(SignatureProblem::Malformed, LastError("the signed content could not be digested"));

        std::vector<BYTE> signerId;
        if (!MsgParam(msg.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, signerId) || signerId.empty())
            return Problem(SignatureProblem::Malformed, LastError("the signer could not be read"));
        Store carried(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, msg.get()));
        if (!carried)
            return Problem(SignatureProblem::Malformed, LastError("the signature's certificates could not be read"));
        Cert signer(CertGetSubjectCertificateFromStore(carried.get(), kEncoding,
                                                       reinterpret_cast<CERT_INFO*>(signerId.data())));
        if (!signer)
            return Problem(SignatureProblem::Untrusted, "the signature does not carry its signer's certificate");
        const std::string name = SignerName(signer.get());
        std::vector<BYTE> signerInfo;
        if (!MsgParam(msg.get(), CMSG_SIGNER_INFO_PARAM, 0, signerInfo) || signerInfo.empty())
            return Problem(SignatureProblem::Malformed, LastError("the signer could not be read"), &name);
        const char* signerDigest = reinterpret_cast<const CMSG_SIGNER_INFO*>(signerInfo.data())->HashAlgorithm.pszObjId;
        if (signerDigest == nullptr || std::find(listed.begin(), listed.end(), signerDigest) == listed.end())
            return Problem(SignatureProblem::Malformed,
                           "the signer's digest algorithm is not among those the signature lists", &name);

        if (!CryptMsgControl(msg.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, signer->pCertInfo)) {
            const DWORD error = GetLastError();
            const bool mismatch = error == static_cast<DWORD>(NTE_BAD_SIGNATURE) ||
                                  error == static_cast<DWORD>(CRYPT_E_HASH_VALUE);
            return Problem(mismatch ? SignatureProblem::NotMatching : SignatureProblem::Malformed,
                           SystemWords(error), &name);
        }
        SignatureCheck digest = CheckMessageDigest(msg.get(), name);
        if (digest.problem != SignatureProblem::None)
            return digest;

        return CheckSigner(signer.get(), carried.get(), name);
    }

private:
    // The signed attributes name the content's digest, and the signature covers
    // only them. Some crypt32s (Wine's) check the signature over the attributes
    // without comparing that digest with the content's: it is compared here too.
    static SignatureCheck CheckMessageDigest(HCRYPTMSG msg, const std::string& name)
    {
        std::vector<BYTE> attributes;
        if (!MsgParam(msg, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, attributes) || attributes.empty())
            return SignatureCheck();  // none: the signature is over the content itself
        const auto* list = reinterpret_cast<const CRYPT_ATTRIBUTES*>(attributes.data());
        const CRYPT_ATTRIBUTE* digestAttribute = nullptr;
        for (DWORD i = 0; i < list->cAttr; ++i)
            if (std::strcmp(list->rgAttr[i].pszObjId, szOID_RSA_messageDigest) == 0) {
                if (digestAttribute != nullptr || list->rgAttr[i].cValue != 1)
                    return Problem(SignatureProblem::Malformed, "the signature names its content's digest twice",
                                   &name);
                digestAttribute = &list->rgAttr[i];
            }
        if (digestAttribute == nullptr)
            return Problem(SignatureProblem::Malformed, "the signature's attributes name no content digest", &name);

        std::vector<BYTE> computed;
        if (!MsgParam(msg, CMSG_COMPUTED_HASH_PARAM, 0, computed) || computed.empty())
            return Problem(SignatureProblem::Malformed, LastError("the content's digest could not be made"), &name);
        CRYPT_DATA_BLOB* signedDigest = nullptr;
        DWORD size = 0;
        const CRYPT_ATTR_BLOB& value = digestAttribute->rgValue[0];
        if (!CryptDecodeObjectEx(kEncoding, X509_OCTET_STRING, value.pbData, value.cbData, CRYPT_DECODE_ALLOC_FLAG,
                                 nullptr, &signedDigest, &size))
            return Problem(SignatureProblem::Malformed, LastError("the signed content digest could not be read"),
                           &name);
        const bool same = signedDigest->cbData == computed.size() &&
                          std::memcmp(signedDigest->pbData, computed.data(), computed.size()) == 0;
        LocalFree(signedDigest);
        if (!same)
            return Problem(SignatureProblem::NotMatching, "the content's digest is not the one signed", &name);
        return SignatureCheck();
    }

    SignatureCheck CheckSigner(const CERT_CONTEXT* signer, HCERTSTORE carried, const std::string& name) const
    {
        // The roots alone, and everything the chain may be built from: the roots
        // and the certificates the signature carries (an intermediate).
        Store roots(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
        Store pool(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
        if (!roots || !pool)
            return Problem(SignatureProblem::Untrusted, LastError("CertOpenStore"), &name);
        for (const std::string& root : m_Roots) {
            const BYTE* bytes = reinterpret_cast<const BYTE*>(root.data());
            if (!CertAddEncodedCertificateToStore(roots.get(), X509_ASN_ENCODING, bytes,
                                                  static_cast<DWORD>(root.size()), CERT_STORE_ADD_ALWAYS, nullptr) ||
                !CertAddEncodedCertificateToStore(pool.get(), X509_ASN_ENCODING, bytes, static_cast<DWORD>(root.size()),
                                                  CERT_STORE_ADD_ALWAYS, nullptr))
                return Problem(SignatureProblem::Untrusted, LastError("CertAddEncodedCertificateToStore"), &name);
        }
        for (const CERT_CONTEXT* cert = CertEnumCertificatesInStore(carried, nullptr); cert != nullptr;
             cert = CertEnumCertificatesInStore(carried, cert))
            CertAddCertificateContextToStore(pool.get(), cert, CERT_STORE_ADD_USE_EXISTING, nullptr);

        // An engine whose only roots are ours, where the system has such engines;
        // elsewhere the system's own, its chain judged below all the same.
        CERT_CHAIN_ENGINE_CONFIG config{};
        config.cbSize = sizeof config;
        config.hExclusiveRoot = roots.get();
        config.dwFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
        HCERTCHAINENGINE made = nullptr;
        Engine engine(CertCreateCertificateChainEngine(&config, &made) ? made : nullptr);

        char codeSigning[] = szOID_PKIX_KP_CODE_SIGNING;
        char* usages[] = {codeSigning};
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
        para.RequestedUsage.Usage.cUsageIdentifier = 1;
        para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
        // No revocation check (the maker publishes no lists), and nothing fetched from the network.
        const DWORD flags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE;
        const CERT_CHAIN_CONTEXT* built = nullptr;
        if (!CertGetCertificateChain(engine.get(), signer, nullptr, pool.get(), &para, flags, nullptr, &built))
            return Problem(SignatureProblem::Untrusted, LastError("CertGetCertificateChain"), &name);
        Chain chain(built);
        if (chain->cChain < 1 || chain->rgpChain[0]->cElement < 1)
            return Problem(SignatureProblem::Untrusted, "no certificate chain could be built", &name);

        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        const CERT_CONTEXT* top = simple->rgpElement[simple->cElement - 1]->pCertContext;
        bool trusted = false;
        for (const std::string& root : m_Roots)
            trusted = trusted || SameBytes(top, root);
        if (!trusted || chain->cChain != 1)
            return Problem(SignatureProblem::Untrusted,
                           "the signer's chain ends at \"" + SignerName(top) + "\", not at a trusted root", &name);

        // Our roots are not in the system's store: that one status is expected,
        // as are those of a revocation check nobody asked for.
        const DWORD allowed =
            CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
        const DWORD errors = chain->TrustStatus.dwErrorStatus & ~allowed;
        if (errors & (CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_TIME_NESTED))
            return Problem(SignatureProblem::Expired, "a certificate of the chain is not valid at this time", &name);
        if ((errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) || !AllowsCodeSigning(signer))
            return Problem(SignatureProblem::NotForCodeSigning,
                           "the signer's certificate is not one for signing code", &name);
        if (errors != 0) {
            char status[16];
            std::snprintf(status, sizeof status, "0x%08lX", static_cast<unsigned long>(errors));
            return Problem(SignatureProblem::Untrusted,
                           std::string("the chain was refused (trust status ") + status + ")", &name);
        }
        SignatureCheck check;
        check.signer = name;
        return check;
    }

    // The signer's own extensions, whatever the chain engine made of them (it
    // takes a certificate without extended key usages as good for any): code
    // signing must be named, and a key usage, where given, allow signatures.
    static bool AllowsCodeSigning(const CERT_CONTEXT* signer)
    {
        BYTE keyUsage = 0;
        if (CertGetIntendedKeyUsage(kEncoding, signer->pCertInfo, &keyUsage, 1) &&
            !(keyUsage & CERT_DIGITAL_SIGNATURE_KEY_USAGE))
            return false;
        DWORD size = 0;
        if (!CertGetEnhancedKeyUsage(signer, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size))
            return false;  // none: a certificate for anything is not one made for signing code
        std::vector<BYTE> buffer(size);
        auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
        if (!CertGetEnhancedKeyUsage(signer, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &size))
            return false;
        for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
            if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_CODE_SIGNING) == 0)
                return true;
        return false;
    }

    const std::vector<std::string> m_Roots;  // DER
};

}  // namespace

std::unique_ptr<ISignatureVerifier> MakeSystemSignatureVerifier(const std::vector<std::string>& rootCertificates,
                                                                std::vector<std::string>& problems)
{
    std::vector<std::string> roots;
    for (size_t i = 0; i < rootCertificates.size(); ++i) {
        for (const std::string& der : CertificatesIn(rootCertificates[i])) {
            const CERT_CONTEXT* cert = der.empty() ? nullptr
                                                   : CertCreateCertificateContext(
                                                         X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                         static_cast<DWORD>(der.size()));
            if (cert == nullptr) {
                problems.push_back("root certificate " + std::to_string(i + 1) + " of " +
                                   std::to_string(rootCertificates.size()) + " is not a certificate: " +
                                   (der.empty() ? std::string("bad PEM") : SystemWords(GetLastError())));
                continue;
            }
            CertFreeCertificateContext(cert);
            roots.push_back(der);
        }
    }
    return std::make_unique<Crypt32SignatureVerifier>(std::move(roots));
}
