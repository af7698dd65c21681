// The Windows pieces the two scripts need that Linux lacks, played from a stand-in machine file
// (standin.json): the registry behind [Microsoft.Win32.Registry], the Start-menu list behind
// Get-StartApps and the indirect strings behind SHLoadIndirectString. They behave as .NET
// Framework's registry classes behave on Windows wherever the scripts can tell: key and value
// names without regard to letter case, subkeys in the machine file's order, DWORD values as Int32
// and QWORD values as Int64, closed keys unusable, writes only through keys opened for writing,
// and the failures the machine file asks for thrown where Windows would throw them.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.Json;
using System.Text.Json.Nodes;
using Microsoft.Win32;

namespace QuillmereScriptTest
{
    public sealed class StartApp
    {
        public string AppID { get; set; }
        public string Name { get; set; }
    }

    public sealed class Machine
    {
        public const string SettingsPath = @"HKCU\Software\Microsoft\Windows\CurrentVersion\Notifications\Settings";
        public const string PushPath = @"HKCU\Software\Microsoft\Windows\CurrentVersion\PushNotifications";

        public static Machine Current;

        private sealed class Entry
        {
            public string Path;    // as spelled where first met
            public string Parent;  // without the last component
            public string Name;    // the last component
            public bool Listed;    // false: only there because a listed key lies below it
        }

        private readonly JsonObject state;
        private readonly JsonObject registry;
        private readonly HashSet<string> failures;
        private Dictionary<string, Entry> entries;

        // Keys the script opened and has not closed yet.
        public int OpenKeys { get; internal set; }

        public Machine(string stateText)
        {
            state = JsonNode.Parse(stateText).AsObject();
            registry = state["registry"] as JsonObject;
            if (registry == null)
            {
                registry = new JsonObject();
                state["registry"] = registry;
            }
            failures = new HashSet<string>(StringComparer.Ordinal);
            if (state["fail"] is JsonArray fail)
            {
                foreach (JsonNode entry in fail) failures.Add(entry.GetValue<string>());
            }
            Index();
        }

        public bool Fails(string failure) { return failures.Contains(failure); }

        // The registry as the machine file holds it, members sorted so that two can be compared.
        public string RegistryText() { return Canonical(registry, true); }

        // Names compare as the machine file's names do: byte order of their UTF-8.
        internal static int CompareBytes(string left, string right)
        {
            byte[] a = Encoding.UTF8.GetBytes(left), b = Encoding.UTF8.GetBytes(right);
            int length = Math.Min(a.Length, b.Length);
            for (int i = 0; i < length; i++)
            {
                if (a[i] != b[i]) return a[i] - b[i];
            }
            return a.Length - b.Length;
        }

        private static string ParentOf(string path)
        {
            int last = path.LastIndexOf('\\');
            return last < 0 ? "" : path.Substring(0, last);
        }

        private void Index()
        {
            entries = new Dictionary<string, Entry>(StringComparer.OrdinalIgnoreCase);
            List<string> paths = registry.Select(member => member.Key).ToList();
            paths.Sort(CompareBytes);
            foreach (string path in paths)
            {
                if (!entries.ContainsKey(path))
                {
                    entries[path] = new Entry { Path = path, Parent = ParentOf(path), Name = path.Substring(path.LastIndexOf('\\') + 1), Listed = true };
                }
            }
            foreach (string path in paths)
            {
                for (string parent = ParentOf(path); parent.Contains('\\'); parent = ParentOf(parent))
                {
                    if (!entries.ContainsKey(parent))
                    {
                        entries[parent] = new Entry { Path = parent, Parent = ParentOf(parent), Name = parent.Substring(parent.LastIndexOf('\\') + 1), Listed = false };
                    }
                }
            }
        }

        internal bool KeyExists(string path) { return entries.ContainsKey(path); }

        internal string Spelling(string path) { return entries.TryGetValue(path, out Entry entry) ? entry.Path : path; }

        internal string[] SubkeyNames(string path)
        {
            List<string> names = entries.Values
                .Where(entry => string.Equals(entry.Parent, path, StringComparison.OrdinalIgnoreCase))
                .Select(entry => entry.Name).ToList();
            names.Sort(CompareBytes);
            return names.ToArray();
        }

        internal void CreateKey(string path)
        {
            if (entries.TryGetValue(path, out Entry entry))
            {
                if (entry.Listed) return;
                path = entry.Path;
            }
            registry[path] = new JsonObject();
            Index();
        }

        private JsonObject Values(string path)
        {
            return entries.TryGetValue(path, out Entry entry) && entry.Listed ? registry[entry.Path] as JsonObject : null;
        }

        // What RegistryKey.GetValue gives: Int32 for a DWORD, Int64 for a QWORD, the text of a
        // string value, null when absent.
        internal object Value(string path, string name)
        {
            JsonObject values = Values(path);
            if (values == null) return null;
            foreach (KeyValuePair<string, JsonNode> member in values)
            {
                if (!string.Equals(member.Key, name, StringComparison.OrdinalIgnoreCase)) continue;
                if (member.Value.GetValueKind() == JsonValueKind.String) return member.Value.GetValue<string>();
                string number = member.Value.ToJsonString();
                if (int.TryParse(number, out int dword)) return dword;
                if (long.TryParse(number, out long qword)) return qword;
                return unchecked((long)ulong.Parse(number));
            }
            return null;
        }

        internal void SetValue(string path, string name, int value)
        {
            CreateKey(path);
            JsonObject values = Values(path);
            string existing = values.Select(member => member.Key)
                .FirstOrDefault(key => string.Equals(key, name, StringComparison.OrdinalIgnoreCase));
            values[existing ?? name] = value;
        }

        // Get-StartApps: the listed entries in order; absent or null, it fails.
        public StartApp[] StartApps()
        {
            if (!(state["startApps"] is JsonArray apps)) throw new InvalidOperationException("The Start menu cannot be read.");
            return apps.Select(app => new StartApp
            {
                AppID = app["AppID"]?.GetValue<string>(),
                Name = app["Name"]?.GetValue<string>(),
            }).ToArray();
        }

        public string[] EnvironmentNames()
        {
            return state["environment"] is JsonObject environment ? environment.Select(member => member.Key).ToArray() : new string[0];
        }

        public string EnvironmentValue(string name) { return state["environment"][name].GetValue<string>(); }

        internal string IndirectString(string source)
        {
            if (state["indirectStrings"] is JsonObject strings && strings[source] is JsonNode found) return found.GetValue<string>();
            return null;
        }

        // A JSON text with object members in byte order (sortMembers) or as given, and texts
        // escaped the same way whoever wrote them, so that two values compare as texts.
        public static string Canonical(JsonNode node, bool sortMembers)
        {
            var builder = new StringBuilder();
            Write(builder, node, sortMembers);
            return builder.ToString();
        }

        public static string Canonical(string json, bool sortMembers) { return Canonical(JsonNode.Parse(json), sortMembers); }

        // Where two values first differ, as "path: left | right", or null when they are equal.
        public static string FirstDifference(JsonNode left, JsonNode right, bool sortMembers, string path = "$")
        {
            string leftText = Canonical(left, sortMembers), rightText = Canonical(right, sortMembers);
            if (leftText == rightText) return null;
            if (left is JsonArray leftArray && right is JsonArray rightArray)
            {
                for (int i = 0; i < Math.Min(leftArray.Count, rightArray.Count); i++)
                {
                    string inner = FirstDifference(leftArray[i], rightArray[i], sortMembers, path + "[" + i + "]");
                    if (inner != null) return inner;
                }
                return path + ": " + leftArray.Count + " elements | " + rightArray.Count + " elements";
            }
            if (left is JsonObject leftObject && right is JsonObject rightObject &&
                leftObject.Select(m => m.Key).SequenceEqual(rightObject.Select(m => m.Key)))
            {
                foreach (KeyValuePair<string, JsonNode> member in leftObject)
                {
                    string inner = FirstDifference(member.Value, rightObject[member.Key], sortMembers, path + "." + member.Key);
                    if (inner != null) return inner;
                }
            }
            return path + ": " + leftText + " | " + rightText;
        }

        private static void Write(StringBuilder builder, JsonNode node, bool sortMembers)
        {
            switch (node)
            {
                case null:
                    builder.Append("null");
                    break;
                case JsonObject obj:
                    builder.Append('{');
                    IEnumerable<KeyValuePair<string, JsonNode>> members = obj;
                    if (sortMembers) members = obj.OrderBy(member => member.Key, Comparer<string>.Create(CompareBytes));
                    bool first = true;
                    foreach (KeyValuePair<string, JsonNode> member in members)
                    {
                        if (!first) builder.Append(',');
                        first = false;
                        builder.Append(JsonSerializer.Serialize(member.Key));
                        builder.Append(':');
                        Write(builder, member.Value, sortMembers);
                    }
                    builder.Append('}');
                    break;
                case JsonArray array:
                    builder.Append('[');
                    for (int i = 0; i < array.Count; i++)
                    {
                        if (i > 0) builder.Append(',');
                        Write(builder, array[i], sortMembers);
                    }
                    builder.Append(']');
                    break;
                default:
                    builder.Append(node.GetValueKind() == JsonValueKind.String ? JsonSerializer.Serialize(node.GetValue<string>()) : node.ToJsonString());
                    break;
            }
        }
    }

    // Microsoft.Win32.Registry's two hives the scripts use.
    public static class Registry
    {
        public static RegistryKey CurrentUser { get { return new RegistryKey("HKCU", "HKEY_CURRENT_USER", true, false); } }
        public static RegistryKey LocalMachine { get { return new RegistryKey("HKLM", "HKEY_LOCAL_MACHINE", true, false); } }
    }

    public sealed class RegistryKey
    {
        private const int MaxKeyLength = 255;
        private readonly string path;  // "HKCU\\Software\\..."
        private readonly bool hive;
        private readonly bool writable;
        private bool closed;

        internal RegistryKey(string path, string name, bool hive, bool writable)
        {
            this.path = path;
            Name = name;
            this.hive = hive;
            this.writable = writable;
            if (!hive) Machine.Current.OpenKeys++;
        }

        public string Name { get; private set; }

        private Machine Machine { get { return Machine.Current; } }

        private void CheckOpen()
        {
            if (closed) throw new ObjectDisposedException("RegistryKey", "Cannot access a closed registry key.");
        }

        // As .NET Framework fixes a subkey name up: doubled separators become one, a trailing one
        // goes, and no component may be longer than the registry allows.
        private static string FixUp(string name)
        {
            if (name == null) throw new ArgumentNullException("name");
            var builder = new StringBuilder(name.Length);
            foreach (char c in name)
            {
                if (c == '\\' && builder.Length > 0 && builder[builder.Length - 1] == '\\') continue;
                builder.Append(c);
            }
            if (builder.Length > 0 && builder[builder.Length - 1] == '\\') builder.Length--;
            string fixedName = builder.ToString();
            foreach (string component in fixedName.Split('\\'))
            {
                if (component.Length > MaxKeyLength) throw new ArgumentException("Registry key names should not be greater than 255 characters.");
            }
            return fixedName;
        }

        private RegistryKey Open(string name, bool writeAccess)
        {
            string full = name.Length == 0 ? path : path + "\\" + name;
            if (!Machine.KeyExists(full)) return null;
            string spelled = Machine.Spelling(full);
            string shown = (path.StartsWith("HKCU", StringComparison.Ordinal) ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE") + spelled.Substring(4);
            return new RegistryKey(spelled, shown, false, writeAccess);
        }

        public RegistryKey OpenSubKey(string name) { return OpenSubKey(name, false); }

        public RegistryKey OpenSubKey(string name, bool writeAccess)
        {
            CheckOpen();
            name = FixUp(name);
            string full = path + "\\" + name;
            bool settings = string.Equals(full, Machine.SettingsPath, StringComparison.OrdinalIgnoreCase);
            if (!writeAccess && settings && Machine.Fails("settings"))
            {
                throw new System.Security.SecurityException("Requested registry access is not allowed.");
            }
            if (!writeAccess && string.Equals(full, Machine.PushPath, StringComparison.OrdinalIgnoreCase) && Machine.Fails("global"))
            {
                throw new System.Security.SecurityException("Requested registry access is not allowed.");
            }
            if (string.Equals(path, Machine.SettingsPath, StringComparison.OrdinalIgnoreCase) && Machine.Fails("sender:" + name))
            {
                throw new System.IO.IOException("Illegal operation attempted on a registry key that has been marked for deletion.");
            }
            return Open(name, writeAccess);
        }

        public RegistryKey CreateSubKey(string subkey)
        {
            CheckOpen();
            subkey = FixUp(subkey);
            string full = path + "\\" + subkey;
            Machine.CreateKey(full);
            return Open(subkey, true);
        }

        public string[] GetSubKeyNames()
        {
            CheckOpen();
            return Machine.SubkeyNames(path);
        }

        public object GetValue(string name)
        {
            CheckOpen();
            return Machine.Value(path, name);
        }

        public void SetValue(string name, object value, RegistryValueKind valueKind)
        {
            CheckOpen();
            if (!writable) throw new UnauthorizedAccessException("Cannot write to the registry key.");
            if (Machine.Fails("write")) throw new UnauthorizedAccessException("Access to the registry key '" + Name + "' is denied.");
            if (valueKind != RegistryValueKind.DWord) throw new ArgumentException("The scripts write DWORD values only.");
            int dword = Convert.ToInt32(value);
            // A value that does not stick reads back as the other state.
            Machine.SetValue(path, name, Machine.Fails("readback") ? 1 - dword : dword);
        }

        public void Close()
        {
            if (hive || closed) return;
            closed = true;
            Machine.Current.OpenKeys--;
        }

        public override string ToString() { return Name; }
    }

    // SHLoadIndirectString's answers, handed to the native stand-in library the script's own
    // class is pointed at.
    public static class IndirectStrings
    {
        private delegate int Resolver(IntPtr source, IntPtr buffer, uint capacity);
        private static Resolver resolver;  // kept alive while native code holds it
        private static IntPtr library;

        public static void Install(string libraryPath)
        {
            library = NativeLibrary.Load(libraryPath);
            resolver = Resolve;
            IntPtr setter = NativeLibrary.GetExport(library, "quillmere_set_indirect_resolver");
            var set = Marshal.GetDelegateForFunctionPointer<SetResolver>(setter);
            set(Marshal.GetFunctionPointerForDelegate(resolver));
            AppDomain.CurrentDomain.AssemblyLoad += (sender, loaded) => Redirect(loaded.LoadedAssembly);
        }

        private delegate void SetResolver(IntPtr callback);

        // The script's class imports "shlwapi.dll": that import, and only in the class that makes
        // it, goes to the library.
        private static void Redirect(Assembly assembly)
        {
            if (assembly.IsDynamic || assembly.GetType("QuillmereDisplayNames", false) == null) return;
            NativeLibrary.SetDllImportResolver(assembly, (name, from, searchPath) =>
                string.Equals(name, "shlwapi.dll", StringComparison.OrdinalIgnoreCase) ? library : IntPtr.Zero);
        }

        // The listed text up to its first NUL and cut to the buffer, status 0; E_FAIL for a name
        // not listed.
        private static int Resolve(IntPtr source, IntPtr buffer, uint capacity)
        {
            string text = Machine.Current.IndirectString(Marshal.PtrToStringUni(source));
            if (text == null || capacity == 0) return unchecked((int)0x80004005);
            int nul = text.IndexOf('\0');
            if (nul >= 0) text = text.Substring(0, nul);
            if (text.Length > capacity - 1) text = text.Substring(0, (int)capacity - 1);
            char[] units = (text + "\0").ToCharArray();
            Marshal.Copy(units, 0, buffer, units.Length);
            return 0;
        }
    }
}
