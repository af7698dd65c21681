# The machine states and requests both sides are run on. Each case is one machine file and one
# request; related states share a machine where one run can show them all (one sender each).

$settings = 'HKCU\Software\Microsoft\Windows\CurrentVersion\Notifications\Settings'
$push = 'HKCU\Software\Microsoft\Windows\CurrentVersion\PushNotifications'
function SenderKey([string]$Id) { "$settings\$Id" }
function UserRegistration([string]$Id) { "HKCU\Software\Classes\AppUserModelId\$Id" }
function MachineRegistration([string]$Id) { "HKLM\Software\Classes\AppUserModelId\$Id" }
function StartApp($Id, $Name) { [ordered]@{ AppID = $Id; Name = $Name } }

# A machine file: registry keys (path -> values) and the rest of its members.
function Machine {
    param(
        $Registry = [ordered]@{},
        $StartApps = @(),
        $IndirectStrings = [ordered]@{},
        $Environment = [ordered]@{},
        [string[]]$Processes = @(),
        [string[]]$Fail = @()
    )
    [ordered]@{
        registry = $Registry
        startApps = $StartApps
        indirectStrings = $IndirectStrings
        environment = $Environment
        processes = $Processes
        fail = $Fail
    }
}

$cases = New-Object 'System.Collections.Generic.List[object]'
# ErrorsDiffer names where 5.1 and 7 end with different errors: both must still end with one.
# WordingDiffers names where they end with the same error worded differently: the error ids must
# still agree.
function Add-Case([string]$Name, [string]$Script, $Machine, $Request, [string]$ErrorsDiffer, [string]$WordingDiffers) {
    $cases.Add(@{ Name = $Name; Script = $Script; Machine = $Machine; Request = $Request; ErrorsDiffer = $ErrorsDiffer; WordingDiffers = $WordingDiffers })
}
function Inventory([string]$Name, $Machine) { Add-Case $Name 'inventory' $Machine '{}' }
function Action([string]$Name, $Machine, $Request) { Add-Case $Name 'action' $Machine $Request }

# The running process the process checks find: a name of this run alone, since Get-Process sees
# every program on the machine, other runs of this suite among them. The differential run starts
# one such process for each case whose machine lists it, for as long as that case runs. Linux keeps
# 15 characters of a process name.
$processTag = 'qm' + [Guid]::NewGuid().ToString('N').Substring(0, 5)
$runningProcess = $processTag + 'browser'
$processes = @($runningProcess)

# --- Inventory: the sender list and the global switch -------------------------------------------

Inventory 'no settings key, no push key' (Machine)
Inventory 'no settings key, switch off' (Machine -Registry ([ordered]@{ $push = [ordered]@{ ToastEnabled = 0 } }))
Inventory 'settings key without senders' (Machine -Registry ([ordered]@{ $settings = [ordered]@{} }))
Add-Case 'request variable not set' 'inventory' (Machine -Registry ([ordered]@{ (SenderKey 'A') = [ordered]@{} })) $null

# Enabled: absent, 0, 1, other numbers, texts.
$enabledValues = [ordered]@{
    'E.absent' = $null; 'E.zero' = 0; 'E.one' = 1; 'E.two' = 2; 'E.minus-one' = -1; 'E.dword-max' = 4294967295
    'E.qword-one' = [int64]4294967297; 'E.text-one' = '1'; 'E.text-zero' = '0'; 'E.text-spaced-one' = ' 1'
    'E.text-01' = '01'; 'E.text-yes' = 'yes'; 'E.text-true' = 'True'; 'E.text-empty' = ''
}
$registry = [ordered]@{}
foreach ($id in $enabledValues.Keys) {
    $registry[(SenderKey $id)] = $(if ($null -eq $enabledValues[$id]) { [ordered]@{} } else { [ordered]@{ Enabled = $enabledValues[$id] } })
}
Inventory 'Enabled absent, 0, 1, other numbers and texts' (Machine -Registry $registry)

# LastNotificationAddedTime: absent, 0, negative, the edges of year 9999, texts.
$lastValues = [ordered]@{
    'L.absent' = $null; 'L.zero' = 0; 'L.minus-one' = -1; 'L.one' = 1; 'L.before-1970' = [int64]116444735999990001
    'L.unix-epoch' = [int64]116444736000000000; 'L.ordinary' = [int64]133800000000000000
    'L.last-of-9999' = [int64]2650467743999999999; 'L.past-9999' = [int64]2650467744000000000
    'L.int64-max' = [int64]::MaxValue; 'L.uint64-max' = [uint64]::MaxValue; 'L.top-bit' = [uint64]9223372036854775808
    'L.text-number' = '133800000000000000'; 'L.text-spaced' = "  133800000000000000`t"; 'L.text-hex' = '0x1DB5F3C2A4B1C00'
    'L.text-real' = '1.338e17'; 'L.text-half' = '1.5'; 'L.text-signed' = '+133800000000000000'
    'L.text-negative' = '-5'; 'L.text-word' = 'yesterday'; 'L.text-empty' = ''; 'L.text-blank' = '   '
    'L.text-too-big' = '99999999999999999999'; 'L.text-past-9999' = '2650467744000000000'
    'L.text-exponent-huge' = '1e400'; 'L.small-dword' = 10000
}
$registry = [ordered]@{}
foreach ($id in $lastValues.Keys) {
    $registry[(SenderKey $id)] = $(if ($null -eq $lastValues[$id]) { [ordered]@{ Enabled = 1 } } else { [ordered]@{ LastNotificationAddedTime = $lastValues[$id] } })
}
Inventory 'LastNotificationAddedTime absent, 0, negative, year 9999 edges, texts' (Machine -Registry $registry)

# The global switch: absent, 0, 1, other.
$toastValues = [ordered]@{ 'zero' = 0; 'one' = 1; 'two' = 2; 'minus-one' = -1; 'text-one' = '1'; 'text-on' = 'on'; 'empty' = '' }
foreach ($name in $toastValues.Keys) {
    Inventory "ToastEnabled $name" (Machine -Registry ([ordered]@{ (SenderKey 'A') = [ordered]@{}; $push = [ordered]@{ ToastEnabled = $toastValues[$name] } }))
}
Inventory 'push key without ToastEnabled' (Machine -Registry ([ordered]@{ $push = [ordered]@{ Other = 0 } }))
Inventory 'push key only implied by a key below it' (Machine -Registry ([ordered]@{ "$push\Backup" = [ordered]@{ ToastEnabled = 0 } }))

# --- Inventory: names ----------------------------------------------------------------------------

$names = [ordered]@{
    (SenderKey 'N.start') = [ordered]@{}
    (SenderKey 'N.start-later-wins') = [ordered]@{}
    (SenderKey 'N.start-other-case') = [ordered]@{}
    (SenderKey 'N.start-equals-id') = [ordered]@{}
    (SenderKey 'N.start-empty') = [ordered]@{}
    (SenderKey 'N.start-blank') = [ordered]@{}
    (SenderKey 'N.start-null') = [ordered]@{}
    (SenderKey 'N.user') = [ordered]@{}
    (SenderKey 'N.machine') = [ordered]@{}
    (SenderKey 'N.both') = [ordered]@{}
    (SenderKey 'N.indirect') = [ordered]@{}
    (SenderKey 'N.indirect-unlisted') = [ordered]@{}
    (SenderKey 'N.indirect-to-id') = [ordered]@{}
    (SenderKey 'N.indirect-nul') = [ordered]@{}
    (SenderKey 'N.indirect-long') = [ordered]@{}
    (SenderKey 'N.indirect-spaced') = [ordered]@{}
    (SenderKey 'N.unc') = [ordered]@{}
    (SenderKey 'N.unc-forward') = [ordered]@{}
    (SenderKey 'N.unc-mixed') = [ordered]@{}
    (SenderKey 'N.unc-mixed-2') = [ordered]@{}
    (SenderKey 'N.unc-spaced') = [ordered]@{}
    (SenderKey 'N.device') = [ordered]@{}
    (SenderKey 'N.device-long') = [ordered]@{}
    (SenderKey 'N.unc-combining') = [ordered]@{}
    (SenderKey 'N.start-soft-hyphen') = [ordered]@{}
    (SenderKey 'N.registered-zero-width') = [ordered]@{}
    (SenderKey 'N.blank') = [ordered]@{}
    (SenderKey 'N.empty') = [ordered]@{}
    (SenderKey 'N.number') = [ordered]@{}
    (SenderKey 'N.equals-id') = [ordered]@{}
    (SenderKey 'N.no-value') = [ordered]@{}
    (SenderKey 'N.expands') = [ordered]@{}
    (SenderKey 'N.expands-unknown') = [ordered]@{}
    (SenderKey 'N.expands-to-indirect') = [ordered]@{}
    (SenderKey 'N.expands-to-unc') = [ordered]@{}
    (SenderKey 'N.none') = [ordered]@{}
    (UserRegistration 'N.start-other-case') = [ordered]@{ DisplayName = 'Registered' }
    (UserRegistration 'N.start-equals-id') = [ordered]@{ DisplayName = 'Registered' }
    (UserRegistration 'N.start-empty') = [ordered]@{ DisplayName = 'Registered' }
    (UserRegistration 'N.start-blank') = [ordered]@{ DisplayName = 'Registered' }
    (UserRegistration 'N.start-null') = [ordered]@{ DisplayName = 'Registered' }
    (UserRegistration 'N.user') = [ordered]@{ DisplayName = 'User app' }
    (MachineRegistration 'N.machine') = [ordered]@{ DisplayName = 'Machine app' }
    (UserRegistration 'N.both') = [ordered]@{ DisplayName = 'User first' }
    (MachineRegistration 'N.both') = [ordered]@{ DisplayName = 'Machine second' }
    (UserRegistration 'N.indirect') = [ordered]@{ DisplayName = '@{Contoso.Mail?ms-resource://Contoso/Name}' }
    (UserRegistration 'N.indirect-unlisted') = [ordered]@{ DisplayName = '@%SystemRoot%\system32\nothing.dll,-1' }
    (MachineRegistration 'N.indirect-unlisted') = [ordered]@{ DisplayName = 'Machine fallback' }
    (UserRegistration 'N.indirect-to-id') = [ordered]@{ DisplayName = '@{Contoso.Mail?ms-resource://Contoso/Id}' }
    (UserRegistration 'N.indirect-nul') = [ordered]@{ DisplayName = '@{Contoso.Mail?ms-resource://Contoso/Nul}' }
    (UserRegistration 'N.indirect-long') = [ordered]@{ DisplayName = '@{Contoso.Mail?ms-resource://Contoso/Long}' }
    (UserRegistration 'N.indirect-spaced') = [ordered]@{ DisplayName = '@  {Contoso.Mail?ms-resource://Contoso/Name}' }
    (UserRegistration 'N.unc') = [ordered]@{ DisplayName = '@\\host\share\x.dll,-1' }
    (MachineRegistration 'N.unc') = [ordered]@{ DisplayName = 'Local fallback' }
    (UserRegistration 'N.unc-forward') = [ordered]@{ DisplayName = '@//host/share/x.dll,-1' }
    (UserRegistration 'N.unc-mixed') = [ordered]@{ DisplayName = '@\/host\share\x.dll,-1' }
    (UserRegistration 'N.unc-mixed-2') = [ordered]@{ DisplayName = '@/\host\share\x.dll,-1' }
    (UserRegistration 'N.unc-spaced') = [ordered]@{ DisplayName = "@ `t\\host\share\x.dll,-1" }
    (UserRegistration 'N.device') = [ordered]@{ DisplayName = '@\??\C:\Windows\x.dll,-1' }
    (UserRegistration 'N.device-long') = [ordered]@{ DisplayName = '@\\?\C:\Windows\x.dll,-1' }
    # A combining mark after the two backslashes: still a network path to Windows, and no longer
    # one to a comparison by culture.
    (UserRegistration 'N.unc-combining') = [ordered]@{ DisplayName = "@\\`u{0301}attacker\share\x.dll,-1" }
    (MachineRegistration 'N.unc-combining') = [ordered]@{ DisplayName = 'Local fallback' }
    # Names that a comparison by culture takes for the id: a soft hyphen or a zero-width space is
    # ignored there, but makes another name.
    (UserRegistration 'N.start-soft-hyphen') = [ordered]@{ DisplayName = 'Registered' }
    (UserRegistration 'N.registered-zero-width') = [ordered]@{ DisplayName = "N.registered-zero`u{200B}-width" }
    (UserRegistration 'N.blank') = [ordered]@{ DisplayName = " `t" }
    (MachineRegistration 'N.blank') = [ordered]@{ DisplayName = 'After blank' }
    (UserRegistration 'N.empty') = [ordered]@{ DisplayName = '' }
    (UserRegistration 'N.number') = [ordered]@{ DisplayName = 7 }
    (MachineRegistration 'N.number') = [ordered]@{ DisplayName = 'After number' }
    (UserRegistration 'N.equals-id') = [ordered]@{ DisplayName = 'n.EQUALS-ID' }
    (MachineRegistration 'N.equals-id') = [ordered]@{ DisplayName = 'N.EQUALS-ID' }
    (UserRegistration 'N.no-value') = [ordered]@{}
    (UserRegistration 'N.expands') = [ordered]@{ DisplayName = '%ProgramFiles%\Fabrikam Chat' }
    (UserRegistration 'N.expands-unknown') = [ordered]@{ DisplayName = '%QuillmereUnknown%\App %% 50%' }
    (UserRegistration 'N.expands-to-indirect') = [ordered]@{ DisplayName = '%IndirectName%' }
    (UserRegistration 'N.expands-to-unc') = [ordered]@{ DisplayName = '@%Share%\x.dll,-1' }
}
$startApps = @(
    (StartApp 'N.start' 'Start name')
    (StartApp 'N.start-later-wins' 'Old')
    (StartApp 'n.START-LATER-WINS' 'New')
    (StartApp 'N.START-OTHER-CASE' 'n.start-other-case')
    (StartApp 'N.start-equals-id' 'N.start-equals-id')
    (StartApp 'N.start-empty' '')
    (StartApp 'N.start-blank' " `u{3000}")
    (StartApp 'N.start-null' $null)
    (StartApp 'N.start-soft-hyphen' "N.start-soft-hy`u{00AD}phen")
    (StartApp 'Not.A.Sender' 'Unused')
)
$indirect = [ordered]@{
    '@{Contoso.Mail?ms-resource://Contoso/Name}' = 'Contoso Mail'
    '@{Contoso.Mail?ms-resource://Contoso/Id}' = 'N.INDIRECT-TO-ID'
    '@{Contoso.Mail?ms-resource://Contoso/Nul}' = "Before`0after"
    '@{Contoso.Mail?ms-resource://Contoso/Long}' = ('x' * 2100)
    '@  {Contoso.Mail?ms-resource://Contoso/Name}' = 'Spaced'
    '@\\host\share\x.dll,-1' = 'From the network'
    '@//host/share/x.dll,-1' = 'From the network'
    '@\/host\share\x.dll,-1' = 'From the network'
    '@/\host\share\x.dll,-1' = 'From the network'
    "@ `t\\host\share\x.dll,-1" = 'From the network'
    '@\??\C:\Windows\x.dll,-1' = 'From a device path'
    '@\\?\C:\Windows\x.dll,-1' = 'From a device path'
    '@\\fileserver\x.dll,-1' = 'From the network'
    "@\\`u{0301}attacker\share\x.dll,-1" = 'From the network'
    '@{Expanded?ms-resource://Name}' = 'Expanded then resolved'
}
$environment = [ordered]@{
    ProgramFiles = 'C:\Program Files'
    IndirectName = '@{Expanded?ms-resource://Name}'
    Share = '\\fileserver'
}
Inventory 'names from start apps, registrations, indirect strings' (Machine -Registry $names -StartApps $startApps -IndirectStrings $indirect -Environment $environment)
Inventory 'names when Get-StartApps fails' (Machine -Registry $names -StartApps $null -IndirectStrings $indirect -Environment $environment)
Inventory 'start app without an AppID ends the filling' (Machine -Registry $names -IndirectStrings $indirect -Environment $environment -StartApps @(
    (StartApp 'N.start' 'Start name'), ([ordered]@{ Name = 'No id' }), (StartApp 'N.user' 'Never read')))
Inventory 'names when the name class cannot be defined' (Machine -Registry $names -StartApps $startApps -IndirectStrings $indirect -Environment $environment -Fail @('Add-Type'))
Inventory 'sender key only implied by a key below it' (Machine -Registry ([ordered]@{ "$(SenderKey 'Implied')\Sub" = [ordered]@{ Enabled = 0 } }))
Inventory 'letter case beyond ASCII' (Machine -Registry ([ordered]@{
    (SenderKey 'ǆ.digraph') = [ordered]@{}; (SenderKey 'ς.final') = [ordered]@{}
    (SenderKey 'ß.sharp') = [ordered]@{}; (SenderKey 'ÿ.y') = [ordered]@{}
}) -StartApps @((StartApp 'ǅ.DIGRAPH' 'Digraph'), (StartApp 'Σ.FINAL' 'Final'),
    (StartApp 'SS.SHARP' 'Sharp'), (StartApp 'Ÿ.Y' 'Y diaeresis')))

# --- Inventory: failures the machine plays ---------------------------------------------------------

$two = [ordered]@{ (SenderKey 'First') = [ordered]@{ Enabled = 0 }; (SenderKey 'Second') = [ordered]@{}; (SenderKey 'Third') = [ordered]@{}; $push = [ordered]@{ ToastEnabled = 1 } }
Inventory 'one sender unreadable' (Machine -Registry $two -Fail @('sender:Second'))
Inventory 'global switch unreadable' (Machine -Registry $two -Fail @('global'))
Inventory 'settings key unreadable ends the script' (Machine -Registry $two -Fail @('settings'))
Inventory 'everything that can warn at once' (Machine -Registry $two -StartApps $null -Fail @('sender:First', 'sender:Third', 'global', 'Add-Type'))

# --- Inventory: many senders, and ids no one would pick ---------------------------------------------

$many = [ordered]@{}
$manyApps = New-Object 'System.Collections.Generic.List[object]'
for ($i = 0; $i -lt 2000; $i++) {
    $values = [ordered]@{ LastNotificationAddedTime = [int64]133800000000000000 + $i * 10000 }
    if ($i % 3 -eq 0) { $values.Enabled = $i % 2 }
    $many[(SenderKey ('Vendor.App{0:D4}' -f $i))] = $values
    if ($i % 5 -eq 0) { $manyApps.Add((StartApp ('vendor.app{0:D4}' -f $i) "App $i")) }
    if ($i % 7 -eq 0) { $many[(MachineRegistration ('Vendor.App{0:D4}' -f $i))] = [ordered]@{ DisplayName = "Registered $i" } }
}
Inventory '2,000 senders' (Machine -Registry $many -StartApps $manyApps.ToArray())

$hostileIds = @(
    'Contoso.Mäil', 'Ünïcødé.Äpp', '日本語アプリ', "Emoji.`u{1F600}", 'Greek.Ωμέγα', 'ß.Straße'
    'Quote"Double', "Quote'Single", '<script>alert(1)</script>', 'Amp&Lt<Gt>', 'Back`tick', 'Dollar$env:PATH'
    'Percent%PATH%', 'Slash/Forward', "Tab`tInside", "Line`u{2028}Separator", "Next`u{0085}Line", "Control`u{0001}"
    '__global__', '__GLOBAL__', '  spaced  ', '*', '?', '[bracket]', '{brace}', 'semi;colon', '-dash'
    ('L' + 'o' * 254)
)
# Ids that differ in letter case alone are two keys here.
$hostile = New-Object System.Collections.Specialized.OrderedDictionary ([StringComparer]::Ordinal)
foreach ($id in $hostileIds) { $hostile[(SenderKey $id)] = [ordered]@{ Enabled = 1 } }
$hostile[(UserRegistration "Control`u{0001}")] = [ordered]@{ DisplayName = "Named`u{0001}<&>'`"\" }
$hostile[(MachineRegistration 'Contoso.Mäil')] = [ordered]@{ DisplayName = 'Mäil für dich' }
Inventory 'non-ASCII and hostile ids' (Machine -Registry $hostile -StartApps @((StartApp '日本語アプリ' 'アプリ'), (StartApp 'CONTOSO.MÄIL' 'contoso.mäil'), (StartApp 'Quote"Double' "It's <b>")))

# --- Inventory: ids that nest keys, as Windows keeps an id that holds "\" --------------------------

$knownFolder = '{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}'
$powershellId = "$knownFolder\WindowsPowerShell\v1.0\powershell.exe"
$cmdId = "$knownFolder\cmd.exe"
$nested = [ordered]@{
    $settings = [ordered]@{}
    (SenderKey $knownFolder) = [ordered]@{}
    (SenderKey $powershellId) = [ordered]@{ Enabled = 0; LastNotificationAddedTime = [int64]133800000000000000 }
    (SenderKey $cmdId) = [ordered]@{}
    (SenderKey 'Vendor.App') = [ordered]@{ Enabled = 1 }
    (SenderKey 'Vendor.App\Helper') = [ordered]@{ Enabled = 0 }
    (SenderKey 'Vendor.App\Helper\Empty') = [ordered]@{}
    (SenderKey 'Implied\Only\Leaf') = [ordered]@{ Enabled = 0 }
    (SenderKey 'b.Second') = [ordered]@{}
    (SenderKey 'a.first') = [ordered]@{}
    (SenderKey '_.under') = [ordered]@{}
    (SenderKey 'Z.last') = [ordered]@{}
    (SenderKey '[bracket') = [ordered]@{}
    (UserRegistration $cmdId) = [ordered]@{ DisplayName = 'Command Prompt' }
    (MachineRegistration 'Vendor.App\Helper') = [ordered]@{ DisplayName = 'Vendor helper' }
}
$nestedApps = @((StartApp $powershellId 'Windows PowerShell'), (StartApp 'VENDOR.APP' 'Vendor app'))
Inventory 'nested ids: PowerShell, cmd.exe, values and subkeys, keys on the way, letter-case order' (Machine -Registry $nested -StartApps $nestedApps)
Inventory 'nested ids: an unreadable key on the way hides what lies below it' (Machine -Registry $nested -StartApps $nestedApps -Fail @('sender:Vendor.App', "sender:$knownFolder\WindowsPowerShell"))

# A hostile tree: a chain far deeper than any id, with values all the way down, and fans of keys
# hanging off it, beside ordinary senders.
$hostileTree = [ordered]@{ (SenderKey 'Before') = [ordered]@{}; (SenderKey 'zz.After') = [ordered]@{ Enabled = 0 } }
$chain = 'Chain'
for ($depth = 1; $depth -le 40; $depth++) {
    $hostileTree[(SenderKey $chain)] = [ordered]@{ Enabled = $depth % 2 }
    if ($depth % 10 -eq 0) { for ($leaf = 0; $leaf -lt 20; $leaf++) { $hostileTree[(SenderKey "$chain\Leaf$leaf")] = [ordered]@{} } }
    $chain += '\Chain'
}
# A second chain past the depth bound: the cut is told once, however many keys it leaves out.
$chain = 'Second'
for ($depth = 1; $depth -le 14; $depth++) {
    $hostileTree[(SenderKey $chain)] = [ordered]@{ Enabled = 1 }
    $chain += '\Second'
}
Inventory 'a tree deeper than any id' (Machine -Registry $hostileTree)

$wide = [ordered]@{}
for ($folder = 0; $folder -lt 101; $folder++) {
    for ($leaf = 0; $leaf -lt 100; $leaf++) { $wide[(SenderKey ('F{0:D3}\L{1:D3}' -f $folder, $leaf))] = [ordered]@{} }
}
Inventory 'a tree of more keys than are read' (Machine -Registry $wide)

# --- Inventory: each kind of value Windows stores ---------------------------------------------------

function Kind([string]$Kind, $Data) { [ordered]@{ kind = $Kind; data = $Data } }
$kinds = [ordered]@{
    'string-one' = (Kind 'string' '1'); 'string-ticks' = (Kind 'string' '133800000000000000')
    'expand-one' = (Kind 'expand' '%One%'); 'expand-ticks' = (Kind 'expand' '%Ticks%'); 'expand-twice' = (Kind 'expand' '%Nested%')
    'expand-unknown' = (Kind 'expand' '%NoSuchVariable%')
    'multi-one' = (Kind 'multi' @('1')); 'multi-with-one' = (Kind 'multi' @('0', '1')); 'multi-ticks' = (Kind 'multi' @('133800000000000000'))
    'multi-empty' = (Kind 'multi' @()); 'multi-blank' = (Kind 'multi' @(''))
    'binary-one' = (Kind 'binary' @(1)); 'binary-with-one' = (Kind 'binary' @(0, 1, 0)); 'binary-two' = (Kind 'binary' @(2))
    'binary-empty' = (Kind 'binary' @())
    'dword-one' = (Kind 'dword' 1); 'dword-zero' = (Kind 'dword' 0); 'dword-top-bit' = (Kind 'dword' 2147483648)
    'dword-max' = (Kind 'dword' 4294967295); 'dword-ticks-low' = (Kind 'dword' 2147483647)
    'qword-one' = (Kind 'qword' 1); 'qword-small' = (Kind 'qword' 5); 'qword-ticks' = (Kind 'qword' 133800000000000000)
    'qword-top-bit' = (Kind 'qword' ([uint64]9223372036854775808)); 'qword-max' = (Kind 'qword' ([uint64]::MaxValue))
    'qword-past-9999' = (Kind 'qword' 2650467744000000000)
}
$kindEnvironment = [ordered]@{ One = '1'; Ticks = '133800000000000000'; Nested = '%One%' }
$registry = [ordered]@{}
foreach ($name in $kinds.Keys) {
    $registry[(SenderKey "Enabled.$name")] = [ordered]@{ Enabled = $kinds[$name] }
    $registry[(SenderKey "Last.$name")] = [ordered]@{ LastNotificationAddedTime = $kinds[$name] }
    $registry[(SenderKey "Name.$name")] = [ordered]@{}
    $registry[(UserRegistration "Name.$name")] = [ordered]@{ DisplayName = $kinds[$name] }
    $registry[(MachineRegistration "Name.$name")] = [ordered]@{ DisplayName = "Machine $name" }
}
Inventory 'Enabled, LastNotificationAddedTime and DisplayName of each kind' (Machine -Registry $registry -Environment $kindEnvironment)
foreach ($name in @('expand-one', 'multi-with-one', 'multi-empty', 'binary-one', 'dword-max', 'qword-one')) {
    Inventory "ToastEnabled $name" (Machine -Registry ([ordered]@{ $push = [ordered]@{ ToastEnabled = $kinds[$name] } }) -Environment $kindEnvironment)
}

# --- Action: set requests ------------------------------------------------------------------------------

$known = [ordered]@{
    (SenderKey 'Contoso.Mail') = [ordered]@{ Enabled = 1; LastNotificationAddedTime = [int64]133800000000000000 }
    (SenderKey 'Fabrikam.Chat') = [ordered]@{}
    (SenderKey 'Contoso.Mäil') = [ordered]@{ Enabled = 0 }
    (SenderKey '__GLOBAL__') = [ordered]@{ Enabled = 1 }
    $push = [ordered]@{ ToastEnabled = 1 }
}
$noPush = [ordered]@{ (SenderKey 'Contoso.Mail') = [ordered]@{ Enabled = 1 } }
Action 'known sender off' (Machine -Registry $known) '{"id":"Contoso.Mail","enabled":false}'
Action 'known sender on' (Machine -Registry $known) '{"id":"Contoso.Mail","enabled":true}'
Action 'sender without Enabled gets one' (Machine -Registry $known) '{"id":"Fabrikam.Chat","enabled":false}'
Action 'sender in other letter case keeps its spelling' (Machine -Registry $known) '{"id":"CONTOSO.mail","enabled":false}'
Action 'non-ASCII sender' (Machine -Registry $known) '{"id":"Contoso.Mäil","enabled":true}'
Action 'non-ASCII sender in other letter case' (Machine -Registry $known) '{"id":"CONTOSO.MÄIL","enabled":true}'
Action 'unknown sender' (Machine -Registry $known) '{"id":"Unknown.App","enabled":true}'
Action 'unknown sender without a settings key' (Machine) '{"id":"Unknown.App","enabled":true}'
Action 'global switch off' (Machine -Registry $known) '{"id":"__global__","enabled":false}'
Action 'global switch on without its key' (Machine -Registry $noPush) '{"id":"__global__","enabled":true}'
Action 'global switch on an empty machine' (Machine) '{"id":"__global__","enabled":false}'
Action 'global switch key only implied' (Machine -Registry ([ordered]@{ "$push\Backup" = [ordered]@{} })) '{"id":"__global__","enabled":false}'
Action '__GLOBAL__ is a sender of that name' (Machine -Registry $known) '{"id":"__GLOBAL__","enabled":false}'
Action '__GLOBAL__ without such a sender' (Machine -Registry $noPush) '{"id":"__GLOBAL__","enabled":false}'
# A soft hyphen, which a comparison by culture ignores, makes another id.
$softGlobal = "__glo`u{00AD}bal__"
$softGlobalMachine = Machine -Registry ([ordered]@{ (SenderKey $softGlobal) = [ordered]@{ Enabled = 1 }; $push = [ordered]@{ ToastEnabled = 1 } })
Action '__global__ with a soft hyphen is a sender of that name' $softGlobalMachine ('{"id":"__glo\u00ADbal__","enabled":false}')
Action 'id with a backslash' (Machine -Registry $known) '{"id":"..\\..\\PushNotifications","enabled":false}'
Action 'id with a trailing backslash' (Machine -Registry $known) '{"id":"Contoso.Mail\\","enabled":false}'
Action 'id with a slash' (Machine -Registry $known) '{"id":"Contoso/Mail","enabled":false}'
Action 'id that is a number' (Machine -Registry $known) '{"id":5,"enabled":false}'
Action 'id that is true' (Machine -Registry $known) '{"id":true,"enabled":false}'
Action 'id that is an array' (Machine -Registry $known) '{"id":["Contoso.Mail"],"enabled":false}'
Action 'id that is an object' (Machine -Registry $known) '{"id":{"a":1},"enabled":false}'
Action 'id that is null' (Machine -Registry $known) '{"id":null,"enabled":false}'
Action 'id missing' (Machine -Registry $known) '{"enabled":false}'
Action 'id empty' (Machine -Registry $known) '{"id":"","enabled":false}'
Action 'id longer than a key name may be' (Machine -Registry $known) ('{"id":"' + ('L' * 256) + '","enabled":false}')
Action 'id blank' (Machine -Registry $known) '{"id":"  ","enabled":false}'
Action 'member names in other letter case' (Machine -Registry $known) '{"ID":"Contoso.Mail","Enabled":false}'
Action 'action of no known kind sets' (Machine -Registry $known) '{"action":"set","id":"Contoso.Mail","enabled":false}'
Action 'action true' (Machine -Registry $known -Processes $processes) ('{"action":true,"process":"' + $runningProcess + '","id":"Contoso.Mail","enabled":false}')
Action 'action false' (Machine -Registry $known -Processes $processes) ('{"action":false,"process":"' + $runningProcess + '","id":"Contoso.Mail","enabled":false}')
Action 'action zero' (Machine -Registry $known -Processes $processes) ('{"action":0,"process":"' + $runningProcess + '","id":"Contoso.Mail","enabled":false}')
Action 'action null' (Machine -Registry $known) '{"action":null,"id":"Contoso.Mail","enabled":false}'
Action 'action object' (Machine -Registry $known) '{"action":{"process":1},"id":"Contoso.Mail","enabled":false}'
$enabledRequests = [ordered]@{
    'missing' = ''; 'null' = ',"enabled":null'; 'one' = ',"enabled":1'; 'zero' = ',"enabled":0'; 'two' = ',"enabled":2'
    'real one' = ',"enabled":1.0'; 'text true' = ',"enabled":"true"'; 'upper-case text TRUE' = ',"enabled":"TRUE"'; 'text 1' = ',"enabled":"1"'
    'text yes' = ',"enabled":"yes"'; 'array with true' = ',"enabled":[false,true]'; 'array with false' = ',"enabled":[false]'
    'object' = ',"enabled":{"a":true}'
}
foreach ($name in $enabledRequests.Keys) {
    Action "enabled $name" (Machine -Registry ([ordered]@{ (SenderKey 'Contoso.Mail') = [ordered]@{ Enabled = 7 } })) ('{"id":"Contoso.Mail"' + $enabledRequests[$name] + '}')
}
Action 'write refused' (Machine -Registry $known -Fail @('write')) '{"id":"Contoso.Mail","enabled":false}'
Action 'write refused for the global switch without its key' (Machine -Registry $noPush -Fail @('write')) '{"id":"__global__","enabled":false}'
Action 'value does not stick' (Machine -Registry $known -Fail @('readback')) '{"id":"Contoso.Mail","enabled":true}'
Action 'global value does not stick' (Machine -Registry $known -Fail @('readback')) '{"id":"__global__","enabled":false}'
Action 'inventory failures leave the action alone' (Machine -Registry $known -Fail @('settings', 'global', 'sender:Contoso.Mail')) '{"id":"Contoso.Mail","enabled":false}'

# --- Action: senders that nest keys -----------------------------------------------------------------

$nestedKnown = [ordered]@{
    (SenderKey $knownFolder) = [ordered]@{}
    (SenderKey $powershellId) = [ordered]@{ Enabled = 1; LastNotificationAddedTime = [int64]133800000000000000 }
    (SenderKey $cmdId) = [ordered]@{}
    (SenderKey 'Vendor.App') = [ordered]@{ Enabled = (Kind 'qword' 1) }
    (SenderKey 'Vendor.App\Helper') = [ordered]@{ Enabled = 1 }
    $push = [ordered]@{ ToastEnabled = 1 }
}
function NestedRequest([string]$Id, [bool]$Enabled) { ConvertTo-Json -InputObject ([ordered]@{ id = $Id; enabled = $Enabled }) -Compress }
Action 'nested: PowerShell off' (Machine -Registry $nestedKnown) (NestedRequest $powershellId $false)
Action 'nested: cmd.exe on without a saved value' (Machine -Registry $nestedKnown) (NestedRequest $cmdId $true)
Action 'nested: in other letter case' (Machine -Registry $nestedKnown) (NestedRequest $powershellId.ToUpperInvariant() $false)
Action 'nested: a key with a sender below it' (Machine -Registry $nestedKnown) (NestedRequest 'Vendor.App' $false)
Action 'nested: the sender below a sender' (Machine -Registry $nestedKnown) (NestedRequest 'Vendor.App\Helper' $false)
Action 'nested: gone' (Machine -Registry $nestedKnown) (NestedRequest "$knownFolder\notepad.exe" $false)
Action 'nested: below a key that is not there' (Machine -Registry $nestedKnown) (NestedRequest 'Gone\App' $false)
foreach ($id in @("\$cmdId", "$cmdId\", "$knownFolder\\cmd.exe", '\', "$knownFolder/cmd.exe", "$knownFolder\cmd.exe/")) {
    Action "nested: refused id $id" (Machine -Registry $nestedKnown) (NestedRequest $id $false)
}
Action 'nested: a key name longer than the registry allows' (Machine -Registry $nestedKnown) (NestedRequest ("$knownFolder\" + ('L' * 256)) $false)
Action 'nested: write refused' (Machine -Registry $nestedKnown -Fail @('write')) (NestedRequest $powershellId $false)
Action 'nested: value does not stick' (Machine -Registry $nestedKnown -Fail @('readback')) (NestedRequest $powershellId $false)
Action 'nested: unreadable for the inventory, set all the same' (Machine -Registry $nestedKnown -Fail @("sender:$powershellId")) (NestedRequest $powershellId $false)
Action 'write refused for the global switch with its key' (Machine -Registry $nestedKnown -Fail @('write')) '{"id":"__global__","enabled":false}'

# --- Action: the request itself -------------------------------------------------------------------------

Add-Case 'request not set' 'action' (Machine -Registry $known) $null
Add-Case 'request empty' 'action' (Machine -Registry $known) '' -ErrorsDiffer ('5.1 refuses an empty text to ConvertFrom-Json; ' +
    '7 makes it null, and the set request then has no id')
Add-Case 'request not JSON' 'action' (Machine -Registry $known) '{"id":' -WordingDiffers '5.1''s and 7''s JSON readers word their faults differently'
Action 'request null' (Machine -Registry $known) 'null'
Action 'request a number' (Machine -Registry $known) '5'
Action 'request a text' (Machine -Registry $known) '"__global__"'
Action 'request an empty array' (Machine -Registry $known) '[]'
Action 'request an array of one request' (Machine -Registry $known) '[{"id":"Contoso.Mail","enabled":false}]'
Action 'request an array of two requests' (Machine -Registry $known) '[{"id":"Contoso.Mail","enabled":false},{"id":"Fabrikam.Chat","enabled":false}]'
Action 'request an array of one process request' (Machine -Processes $processes) ('[{"action":"process","process":"' + $runningProcess + '"}]')

# --- Action: process and open -------------------------------------------------------------------------------

Action 'process running' (Machine -Processes $processes) ('{"action":"process","process":"' + $runningProcess + '"}')
Action 'process running in other letter case' (Machine -Processes $processes) ('{"action":"PROCESS","process":"' + $runningProcess.ToUpperInvariant() + '"}')
Action 'process by wildcard' (Machine -Processes $processes) ('{"action":"process","process":"' + $processTag + '*owser"}')
Action 'process by single-character wildcard' (Machine -Processes $processes) ('{"action":"process","process":"' + $processTag + 'brows?r"}')
Action 'process not running' (Machine -Processes $processes) ('{"action":"process","process":"' + $processTag + 'notrunning"}')
Action 'process among names' (Machine -Processes $processes) ('{"action":"process","process":["' + $processTag + 'notrunning","' + $runningProcess + '"]}')
$nullNameWording = '5.1 and 7 word the refusal of an empty or null name differently'
Add-Case 'process name empty' 'action' (Machine -Processes $processes) '{"action":"process","process":""}' -WordingDiffers $nullNameWording
Action 'process name null' (Machine -Processes $processes) '{"action":"process","process":null}'
Action 'process name missing' (Machine -Processes $processes) '{"action":"process"}'
Action 'process with an extension' (Machine -Processes $processes) ('{"action":"process","process":"' + $runningProcess + '.exe"}')
Action 'action as an array' (Machine -Processes $processes) ('{"action":["process"],"process":"' + $runningProcess + '"}')
Action 'process name a number' (Machine -Processes $processes) '{"action":"process","process":5}'
Action 'process name true' (Machine -Processes $processes) '{"action":"process","process":true}'
Action 'process name with a character range' (Machine -Processes $processes) ('{"action":"process","process":"' + $processTag + 'browse[r]"}')
Action 'process name with a negated range' (Machine -Processes $processes) ('{"action":"process","process":"' + $processTag + 'browse[!x]"}')
Action 'process name with an unclosed set' (Machine -Processes $processes) ('{"action":"process","process":"' + $processTag + '[browser"}')
Action 'process name with a reversed range' (Machine -Processes $processes) ('{"action":"process","process":"' + $processTag + 'browse[z-a]"}')
Add-Case 'process names with a null among them' 'action' (Machine -Processes $processes) ('{"action":"process","process":["' + $runningProcess + '",null]}') -WordingDiffers $nullNameWording
Add-Case 'process names with an empty one among them' 'action' (Machine -Processes $processes) ('{"action":"process","process":["' + $runningProcess + '",""]}') -WordingDiffers $nullNameWording
# The error names the pattern: non-ASCII in it must reach the runner as UTF-8 on the error stream too.
Action 'process name with an unclosed set and a non-ASCII letter' (Machine -Processes $processes) ('{"action":"process","process":"' + $processTag + '[bröwser"}')
Action 'process name with a backtick' (Machine -Processes $processes) ('{"action":"process","process":"' + $processTag + '`browser"}')
Action 'open' (Machine) '{"action":"open"}'
Action 'open in other letter case' (Machine) '{"action":"OPEN","id":"Contoso.Mail"}'
Add-Case 'open fails' 'action' (Machine -Fail @('open')) '{"action":"open"}' -WordingDiffers 'the system''s text for a target that cannot be started'
