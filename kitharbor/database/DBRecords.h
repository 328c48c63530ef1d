// The records through which the database object exchanges rows with its callers.
#pragma once

#include <cstdint>
#include <string>

// The row image of one extension in Tb_ExtBasicInfo, with its localisation row. The extension
// model fills one to save an extension and receives one when it loads an extension.
struct ExtBasicInfo {
    bool Multilingual = false;
    bool Locked = false;
    bool Enabled = false;
    bool NeedRestart = false;
    bool ShowFiles = false;
    bool ForceQuit = false;
    bool ForceCheck = false;
    std::u16string PluginExtInstalledUsers;
    std::u16string PluginExtEnabledUsers;
    bool PreInstalled = false;
    bool HasConfigChange = false;
    bool HasHelpChange = false;
    bool UseMacEncoding = false;
    int32_t ExtID = -1;  // -1: not saved yet
    int32_t ProdID = -1;
    int32_t ExtType = 0;
    int32_t PkgType = 0;
    int32_t ExtDestType = 0;
    int32_t ExtInstallPolicy = 0;
    int32_t PluginMgrTypeID = 0;
    int32_t UpdateMethod = 0;
    int32_t SignatureTypeID = 0;
    int32_t Encoding = 0;
    std::u16string FilePath;  // stored as FilePath and as PosixPath
    std::u16string XmlDecl;
    std::u16string ExtName;
    std::u16string ExtVersion;
    std::u16string ExtIDInFile;
    std::u16string ExtTypeLabel;
    std::u16string Icon;
    std::u16string DefaultLang;  // a locale code; stored as DefaultLangID
    std::u16string TimeStamp;
    std::u16string AuthorName;
    std::u16string DescText;
    std::u16string DescHref;
    std::u16string DescSource;
    std::u16string UpdateURL;
    std::u16string EULA;
    std::u16string UIAccess;
    std::u16string NameResId;
    std::u16string AuthorResId;
    std::u16string DescResId;
    std::u16string DescHrefResId;
    std::u16string DescSourceResId;
    std::u16string EULAResId;
    std::u16string UIAccessResId;
    // Name, author, description, description link, description source, licence, UI access.
    std::u16string ExtResStrings[7];
};

// One extension set of a product (Tb_ExtSetInfo).
struct SetInfo {
    int32_t SetID = -1;
    int32_t ProdID = -1;
    int32_t SetTypeID = 0;  // 1 predefined, 2 the customised set
    std::u16string SetName;
};

// What the set code reads of an extension (Tb_ExtBasicInfo of either database).
struct CmExtInfo {
    int32_t ExtID = 0;
    int32_t ProdID = 0;
    int32_t Locked = 0;
    int32_t Enabled = 0;
    int32_t SignatureTypeID = 0;
    int32_t PluginMgrTypeID = 0;
    std::u16string ExtName;
};

// What the set code reads of a product (Tb_ProductInfo).
struct DbProductInfo {
    int32_t ProdID = -1;
    std::u16string ProdName;
    std::u16string ProdVersion;
};
