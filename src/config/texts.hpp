/*
 * Gathers the fixed strings of the configuration code: file names, log messages, error texts and
 * the identifiers of stored secrets. Wording meant for people can change freely, but file names,
 * Secret Service attributes and the seal prefix also locate or authenticate data already stored,
 * so changing those cuts existing installations off from it. The constants are string views,
 * except the Secret Service entries, which are char arrays because libsecret takes null-terminated
 * strings.
 */
#pragma once

#include <string_view>

// Every name and text the configuration store shows to users, logs or the file system.
namespace brisel::config::text {

// Folders and files.
inline constexpr std::string_view kAppDataVariable = "APPDATA";
inline constexpr std::string_view kHomeVariable = "HOME";
inline constexpr std::string_view kAppFolder = "brisel";
inline constexpr std::string_view kRoamingFolder1 = "AppData";
inline constexpr std::string_view kRoamingFolder2 = "Roaming";
inline constexpr std::string_view kNoHomeFolder = ".brisel";
inline constexpr std::string_view kConfigFile = "config.json";
inline constexpr std::string_view kTempInfix = ".tmp-";
// Joined to the configuration folder by keyFilePath. Under another name an existing key would not
// be found, and values sealed with it could not be opened.
inline constexpr std::string_view kKeyFile = "master.key";
inline constexpr std::string_view kLockFile = "brisel.lock";
// Copied into a std::string before getenv, because a string view does not promise a terminating
// null.
inline constexpr std::string_view kRuntimeDirVariable = "XDG_RUNTIME_DIR";
// The lock works only among processes that open the same file, so they must agree on this name.
inline constexpr std::string_view kKeyCreationLockFile = "brisel-master-key.lock";

// Diagnostic log messages.
inline constexpr std::string_view kLoading = "加载配置";
inline constexpr std::string_view kFileMissing = "配置文件不存在，使用默认配置";
inline constexpr std::string_view kReadFailed = "读取配置文件失败";
inline constexpr std::string_view kParseFailed = "解析配置失败";
inline constexpr std::string_view kLoaded = "配置加载成功";
inline constexpr std::string_view kSaving = "保存配置";
inline constexpr std::string_view kEncodeFailed = "序列化配置失败";
inline constexpr std::string_view kTempWriteFailed = "写入临时配置失败";
inline constexpr std::string_view kRenameFailed = "重命名配置文件失败";
inline constexpr std::string_view kSaved = "配置保存成功";
inline constexpr std::string_view kHomeUnknown = "获取用户主目录失败";
inline constexpr std::string_view kMkdirFailed = "创建配置目录失败";
inline constexpr std::string_view kKeyNotOpened = "无法解密提供商的 API 密钥，保留原密文";
inline constexpr std::string_view kAccessKeyNotOpened = "无法解密服务访问密钥，保留原密文";
// Logged when the automatic choice gives up on the Secret Service, and not again until
// useMasterKeyStore resets the choice.
inline constexpr std::string_view kSecretServiceUnavailable = "系统密钥服务不可用，改用本地密钥文件";
inline constexpr std::string_view kKeyFileReplaced = "主密钥文件无效，已重新生成";

// Attribute keys.
inline constexpr std::string_view kAttrPath = "path";
inline constexpr std::string_view kAttrProviders = "providers";
inline constexpr std::string_view kAttrPort = "port";
inline constexpr std::string_view kAttrError = "error";
inline constexpr std::string_view kAttrDir = "dir";
inline constexpr std::string_view kAttrProvider = "provider";

// Contexts of returned errors ("<context>: <cause>").
inline constexpr std::string_view kErrEncode = "序列化配置失败";
// Save uses this for a failed temporary file and the next one for a failure to put it in place.
inline constexpr std::string_view kErrWrite = "写入配置失败";
inline constexpr std::string_view kErrSave = "保存配置失败";

// Causes of our own making.
inline constexpr std::string_view kHomeNotSet = "环境变量 HOME 未设置";
inline constexpr std::string_view kFileTooLarge = "文件过大";
// Comes from openingKeys, which creates nothing; sealingKey makes a key instead.
inline constexpr std::string_view kNoMasterKey = "未找到主密钥";
// A failed tag check cannot tell damaged data from a wrong key, so the text names both.
inline constexpr std::string_view kSealBroken = "密文已损坏或主密钥不符";
inline constexpr std::string_view kSealMalformed = "密文格式无效";
// A value such as "enc:v2:..." is recognised as protected by isSealedApiKey and then refused with
// this text by unpackApiKey.
inline constexpr std::string_view kSealVersionUnknown = "不支持的密文版本";
inline constexpr std::string_view kKeyFileInvalid = "主密钥文件长度无效";
inline constexpr std::string_view kSecretServiceTimeout = "系统密钥服务无响应";
inline constexpr std::string_view kSecretServiceNoAnswer = "系统密钥服务未返回结果";
inline constexpr std::string_view kSecretServiceValueInvalid = "系统密钥服务中的主密钥无效";
inline constexpr std::string_view kCryptoInitFailed = "加密库初始化失败";

// Service settings the page tried to save.
inline constexpr std::string_view kBadListen = "监听范围无效: {}（只能是 all 或 local）";
inline constexpr std::string_view kEmptyAccessKey = "启用访问密钥时密钥不能为空";
// The {} receives the refused origin, so the user sees which entry of the list is wrong.
inline constexpr std::string_view kBadOrigin = "允许的来源无效: {}（格式为 scheme://host[:port]，不含路径）";

// The master key's entry in the Secret Service.
inline constexpr char kSecretSchema[] = "app.brisel.MasterKey";
// Lookup matches the stored key by this attribute and the value below; a change to either hides
// the existing entry.
inline constexpr char kSecretAttribute[] = "purpose";
inline constexpr char kSecretAttributeValue[] = "api-key-protection";
// Shown to the user by key managers; lookup does not use it.
inline constexpr char kSecretLabel[] = "Brisel API 密钥保护主密钥";

// The protected form of an API key: "enc:v<version>:" + base64(nonce || ciphertext).
inline constexpr std::string_view kSealMark = "enc:v";
// Also the associated data of the encryption: with a different text here, existing values would
// fail authentication even with the right key. It must begin with kSealMark for isSealedApiKey to
// recognise the result.
inline constexpr std::string_view kSealPrefixV1 = "enc:v1:";

}  // namespace brisel::config::text
