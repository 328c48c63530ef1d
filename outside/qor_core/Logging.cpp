#include "outside/qor_core/Logging.h"

namespace Qor::Logging {

FilteringStreamBuf::int_type FilteringStreamBuf::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    if (target_ == nullptr) return traits_type::eof();
    const char c = traits_type::to_char_type(ch);
    // Indent lazily, when the line's first character arrives, so a final newline leaves no
    // trailing blanks behind.
    if (atLineStart_ && c != '\n') {
        for (int i = 0; i < inserter_.indent(); ++i)
            if (traits_type::eq_int_type(target_->sputc(' '), traits_type::eof())) return traits_type::eof();
        atLineStart_ = false;
    }
    if (traits_type::eq_int_type(target_->sputc(c), traits_type::eof())) return traits_type::eof();
    if (c == '\n') atLineStart_ = true;
    return ch;
}

int FilteringStreamBuf::sync() { return target_ ? target_->pubsync() : 0; }

}  // namespace Qor::Logging
