-- The per-user database "KhbUser.db": the user's per-user extensions with all their rows, the
-- product tokens and the user's extension sets. Built into DB/KhbUser.db at build time; the
-- program attaches it as "UserDB" and never changes its tables.
PRAGMA user_version = 1;

CREATE TABLE Tb_ProductTokenInfo (
    ProdID     INTEGER,
    TokenName  TEXT,
    TokenValue TEXT,
    IsPerUser  INTEGER
);
CREATE INDEX Ix_ProductTokenInfo_ProdID ON Tb_ProductTokenInfo (ProdID);

-- Per-user extensions have ids below -1, given by GenerateExtensionID.
CREATE TABLE Tb_ExtBasicInfo (
    ExtID                   INTEGER PRIMARY KEY,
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

-- The id for the next per-user extension: below -1 (-1 means "no id") and below every id in
-- use, so that it can never meet a machine-wide id (above 0).
CREATE VIEW GenerateExtensionID AS
    SELECT MIN(-2, IFNULL((SELECT MIN(ExtID) FROM Tb_ExtBasicInfo), 0) - 1) AS NextID;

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

-- Extension sets: SetTypeID 1 a predefined set, 2 the customised set.
CREATE TABLE Tb_ExtSetInfo (
    SetID     INTEGER PRIMARY KEY AUTOINCREMENT,
    SetName   TEXT,
    ProdID    INTEGER,
    SetTypeID INTEGER
);
CREATE INDEX Ix_ExtSetInfo_ProdID ON Tb_ExtSetInfo (ProdID);

CREATE TABLE Tb_ExtSetConfig (
    SetID        INTEGER,
    EnabledExtID INTEGER
);
CREATE INDEX Ix_ExtSetConfig_Set ON Tb_ExtSetConfig (SetID, EnabledExtID);
CREATE INDEX Ix_ExtSetConfig_Ext ON Tb_ExtSetConfig (EnabledExtID);

-- At most one row per product: "INSERT OR REPLACE" replaces it.
CREATE TABLE Tb_ExtSetStatus (
    ProdID      INTEGER PRIMARY KEY,
    ActiveSetID INTEGER
);
