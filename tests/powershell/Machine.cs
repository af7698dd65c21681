// The Windows pieces the two scripts need that Linux lacks, played from a stand-in machine file
// (standin.json), and the startup hook that loads them into each PowerShell the suite starts before
// the script runs. What is modelled, and how it stays .NET Framework's RegistryKey on Windows for a
// standard user wherever the scripts can tell:
//   - keys nest: a key exists when the machine file lists it or a listed key lies below it; key and
//     value names compare without regard to letter case; GetSubKeyNames lists the names sorted
//     without regard to letter case (each UTF-16 unit upper-cased, then ordinal), as the registry
//     keeps its subkey index;
//   - values: an integer is a DWORD when it fits Int32, else a QWORD; a text is a string value;
//     {"kind","data"} states the other kinds. GetValue gives a string, an expandable string with
//     its %NAME% references expanded (the process environment, which is the machine's), string[],
//     byte[], Int32 for a DWORD (so 2^31 and above read back negative) and Int64 for a QWORD (so
//     2^63 and above read back negative); null when absent;
//   - access: HKLM is readable only: OpenSubKey(name, true) of an existing key throws
//     SecurityException and CreateSubKey throws UnauthorizedAccessException, with .NET's texts; the
//     machine's "write" failure refuses HKCU the same way, at the same calls; SetValue on a key
//     opened for reading throws "Cannot write to the registry key."; a closed key is unusable;
//   - the machine file's other failures played where Windows would meet them ("settings" and
//     "global" thrown on opening, "sender:ID" a listed key gone when opened, "readback"),
//     Get-StartApps (a function of the StartLayout module under tests/powershell/modules) failing
//     when startApps is absent, and SHLoadIndirectString answering from indirectStrings.
// The hook also keeps, beside it, script-report.json: the request PowerShell was given, the keys
// left open and every key opened for writing; and it writes each change of the registry back into
// standin.json (a new file renamed over it, as the stand-in does). Both are written as they change,
// from the start, never as PowerShell ends: code that runs at a process's end (ProcessExit) can be
// cut short or skipped on the way out, and a report left unwritten then reads as a hook never
// loaded. So whatever way PowerShell ends, both files hold what the script did.
using System;
using System.Collections;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.Json;
using System.Text.Json.Nodes;
using Microsoft.Win32;

// .NET runs Initialize before the program's Main when DOTNET_STARTUP_HOOKS names this assembly.
public static class StartupHook
{
    public static void Initialize()
    {
        // The global tool's launcher is a program of its own; only PowerShell itself is prepared.
        Assembly entry = Assembly.GetEntryAssembly();
        if (entry == null || entry.GetName().Name != "pwsh") return;
        QuillmereScriptTest.Session.Prepare();
    }
}

namespace QuillmereScriptTest
{
    public static class Session
    {
        private const BindingFlags Internal = BindingFlags.NonPublic | BindingFlags.Static;

        public static void Prepare()
        {
            string systemRoot = Environment.GetEnvironmentVariable("SystemRoot");
            string stateFile = Path.Combine(systemRoot, "standin.json");
            Machine machine = new Machine(File.ReadAllText(stateFile));
            machine.StateFile = stateFile;
            machine.Report = new Report(Path.Combine(systemRoot, "script-report.json"),
                Environment.GetEnvironmentVariable("QUILLMERE_REQUEST"));
            Machine.Current = machine;
            machine.WriteReport();
            foreach (string name in machine.EnvironmentNames()) Environment.SetEnvironmentVariable(name, machine.EnvironmentValue(name));

            // The scripts' [Microsoft.Win32.Registry] is ours: PowerShell looks a type name up in its
            // built-in accelerators before the loaded assemblies.
            Assembly automation = typeof(System.Management.Automation.PSObject).Assembly;
            var accelerators = (IDictionary)automation.GetType("System.Management.Automation.TypeAccelerators")
                .GetField("builtinTypeAccelerators", Internal).GetValue(null);
            accelerators["Microsoft.Win32.Registry"] = typeof(Registry);

            // Errors in Windows PowerShell 5.1's layout (the normal view: the message first, then the
            // position, CategoryInfo and FullyQualifiedErrorId) rather than 7's concise view, so that
            // the error output compares with what 5.1 writes.
            var variables = (System.Management.Automation.Runspaces.SessionStateVariableEntry[])
                typeof(System.Management.Automation.Runspaces.InitialSessionState).GetField("BuiltInVariables", Internal).GetValue(null);
            var errorView = variables.First(variable => variable.Name == "ErrorView");
            typeof(System.Management.Automation.Runspaces.SessionStateVariableEntry)
                .GetField("<Value>k__BackingField", BindingFlags.NonPublic | BindingFlags.Instance)
                .SetValue(errorView, System.Management.Automation.ErrorView.NormalView);

            if (machine.Fails("Add-Type"))
            {
                // Add-Type then refuses the script's class as one of a name already added, as it
                // refuses a class that does not compile: the name stays undefined.
                var addType = Type.GetType("Microsoft.PowerShell.Commands.AddTypeCommand, Microsoft.PowerShell.Commands.Utility", true);
                var added = (System.Collections.Concurrent.ConcurrentDictionary<string, object>)addType.GetField("s_sourceTypesCache", Internal).GetValue(null);
                added.TryAdd("QuillmereDisplayNames", null);
            }
            IndirectStrings.Install(Environment.GetEnvironmentVariable("QUILLMERE_TEST_SHLWAPI"));
        }
    }

    // script-report.json, rewritten in place at each change through one open file, so that keeping
    // it current costs a write, not a file, per key the script opens.
    public sealed class Report
    {
        private readonly FileStream file;
        private readonly string request;

        public Report(string path, string request)
        {
            file = new FileStream(path, FileMode.Create, FileAccess.Write, FileShare.Read);
            this.request = request;
        }

        public void Write(int openKeys, List<string> writableOpens)
        {
            JsonObject report = new JsonObject
            {
                ["request"] = request,
                ["openKeys"] = openKeys,
                ["writableOpens"] = new JsonArray(writableOpens.Select(name => (JsonNode)name).ToArray()),
            };
            byte[] bytes = Encoding.UTF8.GetBytes(report.ToJsonString());
            file.Position = 0;
            file.Write(bytes, 0, bytes.Length);
            file.SetLength(bytes.Length);
            file.Flush();
        }
    }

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
        private Dictionary<string, List<Entry>> children;

        // Keys the script opened and has not closed yet.
        public int OpenKeys { get; private set; }
        // Every key the script opened or created for writing, by its .NET name.
        public List<string> WritableOpens { get; } = new List<string>();
        public Report Report;
        public string StateFile;

        public void WriteReport() { Report?.Write(OpenKeys, WritableOpens); }

        internal void KeyOpened(string name, bool writable)
        {
            OpenKeys++;
            if (writable) WritableOpens.Add(name);
            WriteReport();
        }

        internal void KeyClosed()
        {
            OpenKeys--;
            WriteReport();
        }

        // The registry as it stands, into the machine file.
        private void SaveState()
        {
            if (StateFile == null) return;
            string pending = StateFile + ".new";
            File.WriteAllText(pending, StateText());
            File.Move(pending, StateFile, true);
        }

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

        // The whole machine file as it stands.
        public string StateText() { return state.ToJsonString(); }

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

        // The registry's order of subkey names: each UTF-16 unit upper-cased, then compared by value.
        internal static int CompareKeyNames(string left, string right)
        {
            return string.CompareOrdinal(left.ToUpperInvariant(), right.ToUpperInvariant());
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
            children = new Dictionary<string, List<Entry>>(StringComparer.OrdinalIgnoreCase);
            foreach (Entry entry in entries.Values)
            {
                if (!children.TryGetValue(entry.Parent, out List<Entry> siblings)) children[entry.Parent] = siblings = new List<Entry>();
                siblings.Add(entry);
            }
            foreach (List<Entry> siblings in children.Values) siblings.Sort((a, b) => CompareKeyNames(a.Name, b.Name));
        }

        internal bool KeyExists(string path) { return entries.ContainsKey(path); }

        internal string Spelling(string path) { return entries.TryGetValue(path, out Entry entry) ? entry.Path : path; }

        internal string[] SubkeyNames(string path)
        {
            return children.TryGetValue(path, out List<Entry> siblings) ? siblings.Select(entry => entry.Name).ToArray() : new string[0];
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
            SaveState();
        }

        private JsonObject Values(string path)
        {
            return entries.TryGetValue(path, out Entry entry) && entry.Listed ? registry[entry.Path] as JsonObject : null;
        }

        internal int ValueCount(string path)
        {
            JsonObject values = Values(path);
            return values == null ? 0 : values.Count;
        }

        internal string[] ValueNames(string path)
        {
            JsonObject values = Values(path);
            return values == null ? new string[0] : values.Select(member => member.Key).ToArray();
        }

        // What RegistryKey.GetValue gives for the value, null when absent.
        internal object Value(string path, string name)
        {
            JsonObject values = Values(path);
            if (values == null) return null;
            foreach (KeyValuePair<string, JsonNode> member in values)
            {
                if (string.Equals(member.Key, name, StringComparison.OrdinalIgnoreCase)) return Read(member.Value);
            }
            return null;
        }

        private static object Read(JsonNode value)
        {
            if (value is JsonObject typed)
            {
                JsonNode data = typed["data"];
                switch (typed["kind"].GetValue<string>())
                {
                    case "string": return data.GetValue<string>();
                    case "expand": return Environment.ExpandEnvironmentVariables(data.GetValue<string>());
                    case "multi": return data.AsArray().Select(text => text.GetValue<string>()).ToArray();
                    case "binary": return data.AsArray().Select(number => number.GetValue<byte>()).ToArray();
                    case "dword": return unchecked((int)uint.Parse(data.ToJsonString()));
                    case "qword": return unchecked((long)ulong.Parse(data.ToJsonString()));
                    default: throw new InvalidDataException("Unknown value kind " + typed["kind"]);
                }
            }
            if (value.GetValueKind() == JsonValueKind.String) return value.GetValue<string>();
            string number = value.ToJsonString();
            if (int.TryParse(number, out int dword)) return dword;
            if (long.TryParse(number, out long qword)) return qword;
            return unchecked((long)ulong.Parse(number));
        }

        internal void SetValue(string path, string name, int value)
        {
            CreateKey(path);
            JsonObject values = Values(path);
            string existing = values.Select(member => member.Key)
                .FirstOrDefault(key => string.Equals(key, name, StringComparison.OrdinalIgnoreCase));
            values[existing ?? name] = value;
            SaveState();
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
            if (leftText.Length > 400) leftText = leftText.Substring(0, 400) + "...";
            if (rightText.Length > 400) rightText = rightText.Substring(0, 400) + "...";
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
        private const string RefusedOpen = "Requested registry access is not allowed.";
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
            if (!hive) Machine.Current.KeyOpened(name, writable);
        }

        public string Name { get; private set; }

        private Machine Machine { get { return Machine.Current; } }

        private void CheckOpen()
        {
            if (closed) throw new ObjectDisposedException("RegistryKey", "Cannot access a closed registry key.");
        }

        private static string DotNetName(string path)
        {
            return (path.StartsWith("HKCU", StringComparison.Ordinal) ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE") + path.Substring(4);
        }

        // A standard user writes only below HKCU, and there only where the machine does not refuse.
        private bool WriteRefused() { return path.StartsWith("HKLM", StringComparison.Ordinal) || Machine.Fails("write"); }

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
            return new RegistryKey(spelled, DotNetName(spelled), false, writeAccess);
        }

        public RegistryKey OpenSubKey(string name) { return OpenSubKey(name, false); }

        public RegistryKey OpenSubKey(string name, bool writeAccess)
        {
            CheckOpen();
            name = FixUp(name);
            string full = name.Length == 0 ? path : path + "\\" + name;
            if (!writeAccess && string.Equals(full, Machine.SettingsPath, StringComparison.OrdinalIgnoreCase) && Machine.Fails("settings"))
            {
                throw new System.Security.SecurityException(RefusedOpen);
            }
            if (!writeAccess && string.Equals(full, Machine.PushPath, StringComparison.OrdinalIgnoreCase) && Machine.Fails("global"))
            {
                throw new System.Security.SecurityException(RefusedOpen);
            }
            // A sender that vanished between the listing and the opening: the listed key is not
            // there to open, which OpenSubKey answers with null.
            if (!writeAccess && full.StartsWith(Machine.SettingsPath + "\\", StringComparison.OrdinalIgnoreCase) &&
                Machine.Fails("sender:" + Machine.Spelling(full).Substring(Machine.SettingsPath.Length + 1)))
            {
                return null;
            }
            // Windows finds the key before it checks the access asked for: a missing key is null.
            if (writeAccess && Machine.KeyExists(full) && WriteRefused()) throw new System.Security.SecurityException(RefusedOpen);
            return Open(name, writeAccess);
        }

        public RegistryKey CreateSubKey(string subkey)
        {
            CheckOpen();
            subkey = FixUp(subkey);
            if (WriteRefused()) throw new UnauthorizedAccessException("Access to the registry key '" + Name + "\\" + subkey + "' is denied.");
            Machine.CreateKey(path + "\\" + subkey);
            return Open(subkey, true);
        }

        public string[] GetSubKeyNames()
        {
            CheckOpen();
            return Machine.SubkeyNames(path);
        }

        public int SubKeyCount
        {
            get
            {
                CheckOpen();
                return Machine.SubkeyNames(path).Length;
            }
        }

        public int ValueCount
        {
            get
            {
                CheckOpen();
                return Machine.ValueCount(path);
            }
        }

        public string[] GetValueNames()
        {
            CheckOpen();
            return Machine.ValueNames(path);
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
            if (valueKind != RegistryValueKind.DWord) throw new ArgumentException("The scripts write DWORD values only.");
            int dword = Convert.ToInt32(value);
            // A value that does not stick reads back as the other state.
            Machine.SetValue(path, name, Machine.Fails("readback") ? 1 - dword : dword);
        }

        public void Close()
        {
            if (hive || closed) return;
            closed = true;
            Machine.Current.KeyClosed();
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
