// The template list as a tree of folders: top-level files first, then each folder by name, its
// files by name.

// [{ name, state }] from ListPrompts -> [{ folder, files: [{ name, file, state }] }]; the folder
// of a top-level file is ''.
export function groupByFolder(entries) {
  const folders = new Map();
  for (const entry of entries) {
    const slash = entry.name.lastIndexOf('/');
    const folder = slash < 0 ? '' : entry.name.slice(0, slash);
    if (!folders.has(folder)) folders.set(folder, []);
    folders.get(folder).push({ ...entry, file: entry.name.slice(slash + 1) });
  }
  const byName = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
  return [...folders.keys()].sort(byName).map((folder) => ({
    folder,
    files: folders.get(folder).sort((a, b) => byName(a.file, b.file)),
  }));
}

// Whether a template's override is in place (in use or not).
export const isModified = (entry) => entry.state === 'override' || entry.state === 'broken';

// How many templates of a folder have an override.
export const modifiedIn = (group) => group.files.filter(isModified).length;
