// The installer's resource library: the user-facing texts that the installer loads by number.
// Texts take their arguments as "%s", filled in order by the installer.
#include <cstdint>

namespace {

// Ties a number to its text. An entry owns nothing: the text is a string literal, which exists as
// long as the library is loaded, so entries can be copied freely and nothing is ever released.
struct Entry {
    // The numbers ascend but have gaps, for instance 4022 is followed by 4024, so a number cannot
    // serve as an index into the table. The installer asks by this value, which means that
    // renumbering an entry here changes which text an existing request gets, or leaves it with
    // none.
    uint32_t id;
    // Zero-terminated UTF-16. The "%s" marks carry no position, so a reworded text must keep both
    // their count and their order. Entry 4194, for example, takes four: the attribute, the
    // element, the value found and the list of allowed values. Swapping the first two in the
    // sentence would put the element's name where the attribute's belongs.
    const char16_t* text;
};

// The table is a compile-time constant and needs no set-up when the library is loaded. Not every
// text is a message of its own. Entries 4018 and 4181 start with a blank, so they can be appended
// to a sentence such as 4017; trimming that blank would run the two sentences together. Entries
// 4066 and 4225 say "them" and make sense only after another text. Some marks stand without
// quotation marks, as in 4186, where the last one is introduced by a colon.
constexpr Entry kTexts[] = {
    {4016, u"Do you accept the licence agreement of the extension \"%s\"?"},
    {4017, u"The extension \"%s\" is to replace the installed extension \"%s\" (file \"%s\")."},
    {4018, u" The installed extension will be disabled. Do you want to continue?"},
    {4019, u"A newer version of the extension \"%s\" is installed. Do you want to replace it with this older version?"},
    {4020, u"An older version of the extension \"%s\" is installed. Do you want to replace it?"},
    {4021, u"The extension \"%s\" is already installed. Do you want to install it again?"},
    {4022, u"The file \"%s\" is newer than the one the extension brings. Do you want to replace it?"},
    {4024, u"The file \"%s\" is missing from the package."},
    {4026, u"The extension \"%s\" takes effect when %s is started again."},
    {4027, u"The folder \"%s\" cannot be created."},
    {4029, u"The menus file of the host does not have the menus the extension needs."},
    {4030, u"The file \"%s\" does not exist."},
    {4031, u"The installation file cannot be read."},
    {4032, u"The installation file does not name the extension."},
    {4038, u"The file \"%s\" has a destination without a folder token."},
    {4040, u"The file \"%s\" already exists. Do you want to replace it?"},
    {4043, u"The extension could not be installed."},
    {4045, u"The destination of the file \"%s\" leaves its folder."},
    {4046, u"The file \"%s\" is in use. Close the program that uses it and try again."},
    {4047, u"The destination \"%s\" names a folder that is not known."},
    {4048, u"The package cannot be read."},
    {4062, u"The file \"%s\" already exists with the same date. Do you want to replace it?"},
    {4065, u"Some changes of the extension could not be made."},
    {4066, u"The host keeps its own settings for them."},
    {4067, u"A shortcut list that the extension names does not exist."},
    {4072, u"The extension \"%s\" takes effect when the computer is started again."},
    {4075, u"Several problems were found."},
    {4076, u"The extension was installed."},
    {4077, u"The host configuration could not be changed."},
    {4078, u"A host configuration file could not be written."},
    {4079, u"The source format file of the host could not be changed."},
    {4080, u"A help book could not be found."},
    {4081, u"The element \"%s\" needs a value for \"%s\"."},
    {4087, u"The elements section of the source format file was not found."},
    {4089, u"The end of a source format entry was not found."},
    {4096, u"The FTP extension map of the host could not be changed."},
    {4097, u"The file extension list of the host could not be changed."},
    {4099, u"No folder was chosen. Do you want to choose one?"},
    {4106, u"Choose the folder for \"%s\"."},
    {4115, u"Installing the extension..."},
    {4132, u"The document types of the host could not be changed."},
    {4133, u"The tag libraries of the host could not be changed."},
    {4134, u"The help books of the host could not be changed."},
    {4135, u"The toolbars of the host could not be changed."},
    {4136, u"The insert bar of the host could not be changed."},
    {4139, u"You do not have the rights to change the host configuration."},
    {4140, u"Commands"},
    {4141, u"More Commands"},
    {4142, u"Some menu entries went into the More Commands menu."},
    {4143, u"Some toolbar items went into the Miscellaneous toolbar."},
    {4144, u"Some insert bar items went into the Common category."},
    {4145, u"The extension could not be disabled."},
    {4146, u"The extension could not be enabled."},
    {4147, u"The extension could not be removed."},
    {4148, u"The extension was enabled."},
    {4150, u"Copies of the extension are installed for other users. Do you want to remove them?"},
    {4178, u"The extension \"%s\" is blocked for %s."},
    {4179, u"Enabling the extension..."},
    {4181, u" The installed extension will be removed. Do you want to continue?"},
    {4183, u"The package is damaged."},
    {4184, u"This extension needs a newer version of the installer."},
    {4185, u"%s: the setting \"%s\" has a value that cannot be resolved or is not a valid folder: \"%s\"."},
    {4186, u"The extension \"%s\" is already installed for: %s."},
    {4187, u"An extension named like \"%s\" is already installed for: %s."},
    {4188, u"The folder \"%s\" already exists. Do you want to replace it?"},
    {4190, u"The folder \"%s\" is missing from the package."},
    {4193, u"The product configuration file \"%s\" cannot be read."},
    {4194, u"The attribute \"%s\" of the element \"%s\" has the value \"%s\", which is not one of: %s."},
    {4196, u"The attribute \"%s\" cannot be used by an extension for this product."},
    {4197, u"The extension \"%s\" cannot be found."},
    {4199, u"The attribute \"%s\" must not be empty."},
    {4200, u"The attribute \"%s\" of the element \"%s\" must be a web address that begins with http:// or https://."},
    {4201, u"The plug-in configuration of the host cannot be changed."},
    {4206, u"The attribute \"%s\" of the element \"%s\" is missing."},
    {4211, u"The setting \"%s\" of %s must not be empty."},
    {4212, u"The settings \"%s\" and \"%s\" of %s cannot be used together."},
    {4216, u"The package \"%s\" holds no installation file."},
    {4218, u"The setting \"%s\" of %s has the value \"%s\", which is not one of: %s."},
    {4220, u"No installation file can be made for the package \"%s\"."},
    {4222, u"The package \"%s\" cannot be unpacked."},
    {4223, u"The package \"%s\" holds neither an installation file nor a framework manifest."},
    {4224, u"The framework manifest of \"%s\" gives no usable bundle id and version."},
    {4225, u"A package needs one of them."},
    {4226, u"The extension \"%s\" brings a framework bundle, which only a zip-based package can carry."},
    {4227, u"The extension names more than one primary product."},
    {4228, u"The framework bundle \"%s\" (number %s) is already installed in version %s. Do you want to replace it?"},
    {4229, u"The folder \"%s\" cannot be read."},
    {4232, u"The framework bundle uses an older manifest format, which cannot be installed."},
    {4236, u"Installing this extension needs administrator rights. Do you want to continue?"},
    {4261, u"The package of the extension \"%s\" cannot be read."},
    {4276, u"An extension this one needs is not signed; the extension is installed anyway."},
};

}  // namespace

// The text of `id`, or null when the library has none.
extern "C" __attribute__((visibility("default"))) const char16_t* KhbResourceText(uint32_t id) {
    // A plain search from the top that stops at the first match. The result does not depend on the
    // entries being sorted, but a number entered twice would always give the upper text and the
    // lower one would never be seen. For 4018 the loop passes 4016 and 4017 and returns the third
    // text; for 4023, which is in a gap, it runs through the whole table.
    for (const Entry& entry : kTexts)
        if (entry.id == id)
            return entry.text;
    // Reached for every number without an entry, 0 included. Null is different from an empty text,
    // so a caller has to test for it before reading characters or filling in arguments. A text
    // that is found is returned as a pointer into the library: it must not be freed, and it is no
    // longer valid once the library is unloaded.
    return nullptr;
}
