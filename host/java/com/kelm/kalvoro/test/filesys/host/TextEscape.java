package com.kelm.kalvoro.test.filesys.host;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;

/**
 * The escaping of the host's line formats (logcat records, event lines), the
 * same as the native log capture writes: a backslash becomes "\\", a line
 * feed "\n", a carriage return "\r", a tab "\t", and every other byte below
 * 0x20 and 0x7f becomes "\xHH" with two lower-case hex digits. Other bytes,
 * UTF-8 included, stay as they are, so an escaped text holds no line end and
 * unescapes to exactly the bytes it came from.
 */
public final class TextEscape {
    private TextEscape() {}

    /** Escapes the UTF-8 bytes of {@code text}; also escapes as "\xHH" the ASCII characters of {@code extra}. */
    public static String escape(String text, String extra) {
        ByteArrayOutputStream out = new ByteArrayOutputStream(text.length() + 8);
        for (byte b : text.getBytes(StandardCharsets.UTF_8)) {
            int c = b & 0xff;
            String replacement = null;
            if (c == '\\') {
                replacement = "\\\\";
            } else if (c == '\n') {
                replacement = "\\n";
            } else if (c == '\r') {
                replacement = "\\r";
            } else if (c == '\t') {
                replacement = "\\t";
            } else if (c < 0x20 || c == 0x7f || (c < 0x80 && extra.indexOf(c) >= 0)) {
                replacement = String.format("\\x%02x", c);
            }
            if (replacement == null) {
                out.write(b);
            } else {
                out.writeBytes(replacement.getBytes(StandardCharsets.US_ASCII));
            }
        }
        return new String(out.toByteArray(), StandardCharsets.UTF_8);
    }

    public static String escape(String text) {
        return escape(text, "");
    }

    /** Inverse of {@link #escape}; throws IllegalArgumentException on a malformed escape. */
    public static String unescape(String escaped) {
        byte[] in = escaped.getBytes(StandardCharsets.UTF_8);
        ByteArrayOutputStream out = new ByteArrayOutputStream(in.length);
        for (int i = 0; i < in.length; i++) {
            byte b = in[i];
            if (b != '\\') {
                out.write(b);
                continue;
            }
            if (i + 1 >= in.length) throw new IllegalArgumentException("escape at end of text: " + escaped);
            byte kind = in[++i];
            switch (kind) {
                case '\\': out.write('\\'); break;
                case 'n': out.write('\n'); break;
                case 'r': out.write('\r'); break;
                case 't': out.write('\t'); break;
                case 'x':
                    if (i + 2 >= in.length) throw new IllegalArgumentException("short \\x escape: " + escaped);
                    int high = Character.digit(in[i + 1], 16);
                    int low = Character.digit(in[i + 2], 16);
                    if (high < 0 || low < 0) throw new IllegalArgumentException("bad \\x escape: " + escaped);
                    out.write(high * 16 + low);
                    i += 2;
                    break;
                default:
                    throw new IllegalArgumentException("unknown escape \\" + (char) kind + ": " + escaped);
            }
        }
        return new String(out.toByteArray(), StandardCharsets.UTF_8);
    }
}
