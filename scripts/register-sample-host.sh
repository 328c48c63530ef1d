#!/usr/bin/env bash
# Makes a scratch root with the installer and one sample host, "Tool Host", registered in the
# installed-products store, plus a sample package made with zip; then prints the environment and
# the harborcli commands that install, disable, enable and remove the sample extension.
#   scripts/register-sample-host.sh <scratch-folder> [build-folder]
set -euo pipefail
# What this script makes is the user's own, whatever the caller's umask (under umask 002 a folder
# would be open to the group, and the installer refuses user folders that others may change).
umask 022
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $# -ge 1 ]] || { echo "usage: $0 <scratch-folder> [build-folder]" >&2; exit 1; }
mkdir -p "$1"
scratch=$(cd "$1" && pwd)
build=${2:-$root/build}
for f in kitharbor/kitharbor outside/khbres/libkhbres.so tools/harborcli/harborcli \
         outside/talvo_stroque/libtalvo_stroque.so kitharbor/DB/Khb.db kitharbor/DB/KhbUser.db; do
  [[ -f "$build/$f" ]] || { echo "register-sample-host: $build/$f not built" >&2; exit 1; }
done
[[ ! -e "$scratch/root" ]] || { echo "register-sample-host: $scratch/root exists already" >&2; exit 1; }
# SQLite opens a database whose path, with "-journal" appended, fits into 512 bytes, and the
# machine database's path with the 12 bytes of a super-journal's name ("-mjXXXXXX9XX") too. The
# databases below the scratch folder: the machine's, the user's, and a command's marker beside
# its journal (a process id of up to 7 digits).
room=512
for bound in "/root/c/ProgramData/Talvo/Kitharbor Nv6/Configuration/DB/Khb.db:12" \
             "/home/.config/Talvo/Kitharbor Nv6/Configuration/DB/KhbUser.db:8" \
             "/home/.config/Talvo/Kitharbor Nv6/Install Journal/1234567-XXXXXX.db:8"; do
  path=${bound%:*}
  left=$((512 - ${bound##*:} - $(printf '%s' "$path" | wc -c)))
  (( left < room )) && room=$left
done
if (( $(printf '%s' "$scratch" | wc -c) > room )); then
  echo "register-sample-host: the path of $scratch is too long: the databases below it would have paths" \
       "longer than SQLite opens; use a folder of at most $room bytes" >&2
  exit 1
fi

c="$scratch/root/c"
app="$c/app"
mkdir -p "$app" "$scratch/run" "$scratch/home/.config/Talvo/Kitharbor Nv6" "$c/apps/Tool/Ext" "$c/pkg"
chmod 0700 "$scratch/run"
cp "$build/kitharbor/kitharbor" "$build/tools/harborcli/harborcli" "$build/outside/khbres/libkhbres.so" \
   "$build/outside/talvo_stroque/libtalvo_stroque.so" "$app/"
cp "$root/kitharbor/content/Kitharbor.kvc" "$app/"
cp -r "$build/kitharbor/DB" "$app/DB"

# The host: its program, its configuration and where its extensions' files go.
: > "$c/apps/Tool/Tool.exe"
cat > "$c/apps/Tool/KhbxConfig.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Configuration><VariableForKhb><Data><productname>Tool</productname><productversion>12.0.3</productversion><displayname>Tool Host</displayname><familyname>Tools</familyname><supportedinsuite>Nv6</supportedinsuite><binaryname>Tool</binaryname><Variable key="$q" value="C:\apps\Tool\Ext"/></Data></VariableForKhb></Configuration>
XML

# The installed-products store with the host registered.
store="$scratch/installed.db"
sqlite3 "$store" <<'SQL'
CREATE TABLE IF NOT EXISTS domain_data(kind INTEGER NOT NULL, domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(kind, domain, key));
CREATE TABLE IF NOT EXISTS payload_data(collection TEXT NOT NULL, payload TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(collection, payload, key));
CREATE TABLE IF NOT EXISTS stamps(store TEXT PRIMARY KEY, time INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS mdb_product(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS mdb_payload(id INTEGER PRIMARY KEY AUTOINCREMENT, product INTEGER NOT NULL, code TEXT NOT NULL, kind TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS pdb_data(code TEXT NOT NULL, domain INTEGER NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(code, domain, key));
INSERT INTO domain_data VALUES(1, '/talvo/corvanetalk/tool-12.0', 'Path', 'C:\apps\Tool\Tool.exe');
INSERT INTO mdb_product(name) VALUES('Tool');
INSERT INTO mdb_payload(product, code, kind) VALUES(last_insert_rowid(), '{Tool}', 'normal');
INSERT INTO pdb_data VALUES('{Tool}', 0, 'installedLanguages', 'en_US');
INSERT INTO pdb_data VALUES('{Tool}', 0, 'HevlarConfigPath', 'C:\apps\Tool\x.xml');
INSERT INTO pdb_data VALUES('{Tool}', 0, 'INSTALLDIR', 'C:\apps\Tool');
SQL

# A sample extension, "E", with one file for the host's extension folder, packed with zip.
mkdir -p "$scratch/src"
printf 'text' > "$scratch/src/e.txt"
cat > "$scratch/src/e.kti" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<dorvantis-extension name="E" version="1.0.0" type="Command">
<author name="Me" />
<products><product name="Tool" version="12" maxversion="13" primary="true" /></products>
<files><file source="e.txt" destination="$q" /></files>
</dorvantis-extension>
XML
(cd "$scratch/src" && zip -q -r "$c/pkg/e.ktz" .)

cat <<EOT
export TALVO_SHELL_ROOT='$scratch/root' HOME='$scratch/home' XDG_RUNTIME_DIR='$scratch/run' \\
  XDG_CONFIG_HOME='$scratch/home/.config' XDG_DATA_HOME='$scratch/home/.local/share' \\
  TALVO_STROQUE_DATABASE='$store'
cd '$scratch'
'$app/harborcli' -suppress -install 'package=C:\\pkg\\e.ktz' 'product=Tool Host'
'$app/harborcli' -suppress -disable 'product=Tool Host' extension=e.kti version=1.0.0
'$app/harborcli' -suppress -enable 'product=Tool Host' extension=e.kti version=1.0.0
'$app/harborcli' -suppress -remove 'product=Tool Host' extension=e.kti version=1.0.0
EOT
