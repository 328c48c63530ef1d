-- The machine database "Khb.db": host products, machine-wide extensions with their rows, the
-- machine's users with their dirty flags, per-user installations, dynamic dependencies and the
-- locale dictionary. Built into DB/Khb.db at build time; the program never changes its tables.
PRAGMA user_version = 1;

-- ProdID and ExtID are never handed out twice (AUTOINCREMENT): other users' per-user databases
-- still name ids of products and extensions that are gone.
CREATE TABLE Tb_ProductInfo (
    ProdID       INTEGER PRIMARY KEY AUTOINCREMENT,
    FamilyName   TEXT,
    ProdName     TEXT,
    ProdVersion  TEXT,
    WQMEntryName TEXT,
    AppPath      TEXT,
    KhbxCfgPath  TEXT,
    KhbxCfgTime  TEXT
);
CREATE INDEX Ix_ProductInfo_Match ON Tb_ProductInfo (WQMEntryName, AppPath, KhbxCfgTime);

CREATE TABLE Tb_LocaleDict (
    LocaleID   INTEGER PRIMARY KEY,
    LocaleCode TEXT NOT NULL UNIQUE
);

-- One row per user name: a user whose own database is copied again keeps the id.
CREATE TABLE Tb_UserInfo (
    UserID   INTEGER PRIMARY KEY AUTOINCREMENT,
    UserName TEXT NOT NULL UNIQUE,
    IsDirty  INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE Tb_ExtBasicInfo (
    ExtID                   INTEGER PRIMARY KEY AUTOINCREMENT,
    ExtName                 TEXT,
    ExtIDInFile             TEXT,
    ExtVersion              TEXT,
    ProdID                  INTEGER,
    ExtType                 INTEGER,
    ExtTypeLabel            TEXT,
    PkgType                 INTEGER,
    Multilingual            INTEGER,
    Locked                  INTEGER,
    ExtDestType             INTEGER,
    ExtInstallPolicy        INTEGER,
    Enabled                 INTEGER,
    NeedRestart             INTEGER,
    ShowFiles               INTEGER,
    Icon                    TEXT,
    PluginMgrTypeID         INTEGER,
    ForceQuit               INTEGER,
    DefaultLangID           INTEGER,
    AuthorName              TEXT,
    DescText                TEXT,
    DescHref                TEXT,
    DescSource              TEXT,
    UpdateURL               TEXT,
    UpdateMethod            INTEGER,
    EULA                    TEXT,
    UIAccess                TEXT,
    PosixPath               TEXT,
    FilePath                TEXT,
    ForceCheck              INTEGER,
    TimeStamp               TEXT,
    HasConfigChange         INTEGER,
    HasHelpChange           INTEGER,
    Encoding                INTEGER,
    UseMacEncoding          INTEGER,
    XmlDecl                 TEXT,
    PreInstalled            INTEGER,
    SignatureTypeID         INTEGER,
    PluginExtInstalledUsers TEXT,
    PluginExtEnabledUsers   TEXT
);
CREATE INDEX Ix_ExtBasicInfo_FilePath ON Tb_ExtBasicInfo (FilePath);
CREATE INDEX Ix_ExtBasicInfo_ProdID ON Tb_ExtBasicInfo (ProdID);

CREATE TABLE Tb_ExtL10nInfo (
    ExtID            INTEGER,
    NameResId        TEXT,
    AuthorResId      TEXT,
    DescResId        TEXT,
    DescHrefResId    TEXT,
    DescSourceResId  TEXT,
    EULAResId        TEXT,
    UIAccessResId    TEXT,
    NameResStr       TEXT,
    AuthorResStr     TEXT,
    DescResStr       TEXT,
    DescHrefResStr   TEXT,
    DescSourceResStr TEXT,
    EULAResStr       TEXT,
    UIAccessResStr   TEXT
);
CREATE INDEX Ix_ExtL10nInfo_ExtID ON Tb_ExtL10nInfo (ExtID);

CREATE TABLE Tb_ExtProductInfo (
    ExtID      INTEGER,
    ProdName   TEXT,
    Version    TEXT,
    MaxVersion TEXT,
    FamilyName TEXT,
    IsPrimary  INTEGER,
    Required   INTEGER,
    LeftOpen   INTEGER,
    RightOpen  INTEGER,
    PlatformID INTEGER,
    Bit        INTEGER
);
CREATE INDEX Ix_ExtProductInfo_ExtID ON Tb_ExtProductInfo (ExtID);

CREATE TABLE Tb_ExtFileInfo (
    ExtID          INTEGER,
    FileSrc        TEXT,
    FileDest       TEXT,
    PlatformID     INTEGER,
    Shared         INTEGER,
    SysFile        INTEGER,
    WinExt         TEXT,
    IsResFile      INTEGER,
    FileTypeID     INTEGER,
    MinVersion     TEXT,
    MaxVersion     TEXT,
    LocaleID       INTEGER,
    Folder         TEXT,
    IsFolder       INTEGER,
    ActualPath     TEXT,
    Products       TEXT,
    TmvrID         TEXT,
    TmvrVersion    TEXT,
    AddToTrustFile INTEGER
);
CREATE INDEX Ix_ExtFileInfo_ExtID ON Tb_ExtFileInfo (ExtID);

CREATE TABLE Tb_CustomTokenInfo (
    ExtID        INTEGER,
    TokenName    TEXT,
    TokenPrompt  TEXT,
    TokenDefault TEXT,
    TokenValue   TEXT
);
CREATE INDEX Ix_CustomTokenInfo_ExtID ON Tb_CustomTokenInfo (ExtID);

CREATE TABLE Tb_ExtSignatureInfo (
    ExtID     INTEGER,
    SigName   TEXT,
    ExtType   TEXT,
    CertType  TEXT,
    Publisher TEXT,
    Signed    INTEGER
);
CREATE INDEX Ix_ExtSignatureInfo_ExtID ON Tb_ExtSignatureInfo (ExtID);

CREATE TABLE Tb_ExtDependencyInfo (
    ExtID      INTEGER,
    ExtName    TEXT,
    Version    TEXT,
    MinVersion TEXT,
    MaxVersion TEXT
);
CREATE INDEX Ix_ExtDependencyInfo_ExtID ON Tb_ExtDependencyInfo (ExtID);

-- UserID -1: the row holds for every user.
CREATE TABLE Tb_ExtDependency (
    UserID          INTEGER,
    ExtID           INTEGER,
    ExtName         TEXT,
    Enabled         INTEGER,
    NecessaryUserID INTEGER,
    NecessaryExtID  INTEGER
);
CREATE INDEX Ix_ExtDependency_ExtID ON Tb_ExtDependency (ExtID, UserID);

CREATE TABLE Tb_PerUserExtInfo (
    UserID  INTEGER,
    ProdID  INTEGER,
    ExtID   INTEGER,
    ExtName TEXT
);
CREATE INDEX Ix_PerUserExtInfo_Prod ON Tb_PerUserExtInfo (ProdID, ExtName);

-- LocaleID 0 is the empty code: an extension or file without a known locale reads back with an
-- empty one.
INSERT INTO Tb_LocaleDict (LocaleID, LocaleCode) VALUES
    (0, ''),
    (1, 'en_US'), (2, 'en_GB'), (3, 'de_DE'), (4, 'fr_FR'), (5, 'fr_CA'), (6, 'ja_JP'),
    (7, 'it_IT'), (8, 'es_ES'), (9, 'ko_KR'), (10, 'zh_CN'), (11, 'zh_TW'), (12, 'pt_BR'),
    (13, 'ru_RU'), (14, 'sv_SE'), (15, 'nl_NL'), (16, 'pl_PL'), (17, 'cs_CZ'), (18, 'tr_TR'),
    (19, 'da_DK'), (20, 'fi_FI'), (21, 'nb_NO'), (22, 'hu_HU'), (23, 'uk_UA'), (24, 'es_MX'),
    (25, 'en_CA'), (26, 'en_AU'), (27, 'de_CH'), (28, 'fr_CH'), (29, 'it_CH'), (30, 'pt_PT'),
    (31, 'ar_AE'), (32, 'he_IL'), (33, 'el_GR'), (34, 'ro_RO'), (35, 'sk_SK'), (36, 'sl_SI'),
    (37, 'hr_HR'), (38, 'bg_BG'), (39, 'th_TH'), (40, 'en_IL'), (41, 'en_AE'), (42, 'fr_MA'),
    (43, 'es_LA'), (44, 'zh_HK');
