// Template texts as the editor shows them: the built-in files end their lines with CR LF, the
// editor with LF; the host writes CR LF again when it saves.
export const toEditorText = (text) => text.replace(/\r\n/g, '\n');
