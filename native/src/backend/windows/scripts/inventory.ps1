$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false

# Reads, for the current user, the applications Windows keeps notification preferences for and the
# global notification switch. These registry locations are not a stable public interface, so one
# unreadable sender or name source becomes a warning; only an unreadable sender list ends the run.

$warnings = New-Object 'System.Collections.Generic.List[string]'
$senders = New-Object 'System.Collections.Generic.List[object]'
# Application ids compare without regard to letter case and by ordinal rules: Windows PowerShell
# 5.1's @{} compares by the current culture, under which a Turkish or Azerbaijani locale tells i
# from I.
$startNames = New-Object System.Collections.Hashtable ([StringComparer]::OrdinalIgnoreCase)

try {
    foreach ($app in @(Get-StartApps)) {
        $startNames[$app.AppID] = $app.Name
    }
} catch {
    $warnings.Add('Start menu names are unavailable. App registrations will be used where available.')
}

$displayNameSource = @'
using System;
using System.Runtime.InteropServices;
using System.Text;

public static class QuillmereDisplayNames
{
    private const int Capacity = 2048;

    [DllImport("shlwapi.dll", CharSet = CharSet.Unicode, ExactSpelling = true)]
    private static extern int SHLoadIndirectString(string pszSource, StringBuilder pszOutBuf, uint cchOutBuf, IntPtr ppvReserved);

    public static string Resolve(string source)
    {
        StringBuilder buffer = new StringBuilder(Capacity);
        int status = SHLoadIndirectString(source, buffer, (uint)Capacity, IntPtr.Zero);
        if (status == 0)
        {
            return buffer.ToString();
        }
        return null;
    }
}
'@

try {
    Add-Type -TypeDefinition $displayNameSource -Language CSharp
} catch {
    $warnings.Add('Some localized application names could not be loaded.')
}

# Whether a name is only the id again. Ids compare as the registry compares key names: ordinally,
# letter case aside. -eq compares by culture, which ignores some characters and joins others with
# the marks that follow them.
function Test-SameId([string]$Name, [string]$Id) {
    return [string]::Equals($Name, $Id, [StringComparison]::OrdinalIgnoreCase)
}

# Registered desktop applications and Windows components are often missing from the Start menu, so
# their registration under AppUserModelId is the second source of a name.
function Resolve-RegisteredName([string]$Id) {
    $hives = @([Microsoft.Win32.Registry]::CurrentUser, [Microsoft.Win32.Registry]::LocalMachine)
    foreach ($hive in $hives) {
        $key = $null
        try {
            $key = $hive.OpenSubKey('Software\Classes\AppUserModelId\' + $Id)
            if ($null -eq $key) { continue }
            $name = $key.GetValue('DisplayName')
            if (-not ($name -is [string]) -or [string]::IsNullOrWhiteSpace($name)) { continue }
            $name = [Environment]::ExpandEnvironmentVariables($name)
            if ($name.StartsWith('@', [StringComparison]::Ordinal)) {
                # Resolving loads the named file: one on another machine or behind a device path
                # would reach outside this computer, so such a name stays unresolved.
                $location = $name.Substring(1).TrimStart()
                # Ordinal: a culture comparison lets a combining mark after a separator hide the prefix.
                $remote = $false
                foreach ($prefix in @('\\', '//', '\/', '/\', '\??\')) {
                    if ($location.StartsWith($prefix, [StringComparison]::Ordinal)) { $remote = $true }
                }
                if ($remote) { continue }
                try {
                    $name = [QuillmereDisplayNames]::Resolve($name)
                } catch {
                    $name = $null
                }
            }
            if (-not [string]::IsNullOrWhiteSpace($name) -and -not (Test-SameId $name $Id)) { return $name }
        } catch {
            # One unreadable registration must not keep the other hive, or other senders, from loading.
        } finally {
            if ($null -ne $key) { $key.Close() }
        }
    }
    return $null
}

# The last FILETIME that still falls in the year 9999.
$lastFileTime = [int64]2650467743999999999

# FILETIME (100-nanosecond steps since 1601-01-01 UTC) to Unix milliseconds. A missing, unreadable
# or out-of-range value gives null rather than a date the sender never had.
function ConvertTo-UnixMilliseconds($FileTime) {
    if ($null -eq $FileTime) { return $null }
    $ticks = [int64]0
    try {
        $ticks = [int64]$FileTime
    } catch {
        return $null
    }
    if ($ticks -le 0 -or $ticks -gt $lastFileTime) { return $null }
    return [int64][Math]::Floor([decimal]$ticks / 10000) - [int64]11644473600000
}

# Windows keeps an application id that holds "\" as a chain of keys below Settings (Windows
# PowerShell's own toasts are kept at {1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\WindowsPowerShell\v1.0\
# powershell.exe), so senders are found at any depth: a key that holds a value, or that holds
# neither values nor subkeys, is a sender whose id is its path below Settings; a key with no values
# whose subkeys lead further is part of such paths only. The walk is bounded so that a hostile tree
# can neither hang the run nor flood the list: ids of at most 12 keys, and at most 10,000 keys
# opened in all. A warning says when either bound left keys out.
$maxSenderDepth = 12
$maxSenderKeys = 10000
$walk = @{ Opened = 0; DepthCut = $false; CountCut = $false }

function Add-Sender($Key, [string]$Id) {
    $enabledValue = $Key.GetValue('Enabled')
    $lastAdded = $Key.GetValue('LastNotificationAddedTime')
    $lastNotificationAt = ConvertTo-UnixMilliseconds $lastAdded

    $name = $null
    if ($startNames.ContainsKey($Id)) { $name = $startNames[$Id] }
    if ([string]::IsNullOrEmpty($name) -or (Test-SameId $name $Id)) { $name = Resolve-RegisteredName $Id }
    $nameResolved = -not [string]::IsNullOrWhiteSpace($name)
    if (-not $nameResolved) { $name = 'Unidentified app' }

    $enabled = ($null -eq $enabledValue) -or ($enabledValue -eq 1)
    $settingSource = 'explicit'
    if ($null -eq $enabledValue) { $settingSource = 'default' }

    $senders.Add([ordered]@{
        id = $Id
        name = $name
        nameResolved = $nameResolved
        lastNotificationAt = $lastNotificationAt
        enabled = $enabled
        settingSource = $settingSource
    })
}

# The senders below one key, depth first in the order the registry lists the subkeys, each key
# before the keys below it. One unreadable key is a warning, and what lies below it is not read.
function Add-SenderTree($ParentKey, [string]$ParentId, [string[]]$Names, [int]$Depth) {
    foreach ($name in $Names) {
        if ($walk.Opened -ge $maxSenderKeys) {
            if (-not $walk.CountCut) {
                $walk.CountCut = $true
                $warnings.Add('Only the first 10000 notification sender keys were read; the rest were not listed.')
            }
            return
        }
        $walk.Opened++
        $id = $name
        if ($ParentId.Length -gt 0) { $id = $ParentId + '\' + $name }
        $senderKey = $null
        try {
            $senderKey = $ParentKey.OpenSubKey($name)
            if ($null -eq $senderKey) { throw 'Sender disappeared during refresh' }
            $subkeyNames = $senderKey.GetSubKeyNames()
            if ($senderKey.ValueCount -gt 0 -or $subkeyNames.Count -eq 0) { Add-Sender $senderKey $id }
            if ($subkeyNames.Count -gt 0) {
                if ($Depth -lt $maxSenderDepth) {
                    Add-SenderTree $senderKey $id $subkeyNames ($Depth + 1)
                } elseif (-not $walk.DepthCut) {
                    $walk.DepthCut = $true
                    $warnings.Add('Some notification senders were not listed: their keys lie more than 12 levels deep.')
                }
            }
        } catch {
            $warnings.Add('Could not read sender: ' + $id)
        } finally {
            if ($null -ne $senderKey) { $senderKey.Close() }
        }
    }
}

$settingsKey = [Microsoft.Win32.Registry]::CurrentUser.OpenSubKey('Software\Microsoft\Windows\CurrentVersion\Notifications\Settings')
if ($null -eq $settingsKey) {
    $warnings.Add('Windows has no saved notification sender inventory for this user.')
} else {
    try {
        Add-SenderTree $settingsKey '' $settingsKey.GetSubKeyNames() 1
    } finally {
        $settingsKey.Close()
    }
}

$globalEnabled = $null
$pushKey = $null
try {
    $pushKey = [Microsoft.Win32.Registry]::CurrentUser.OpenSubKey('Software\Microsoft\Windows\CurrentVersion\PushNotifications')
    $toastEnabled = $null
    if ($null -ne $pushKey) { $toastEnabled = $pushKey.GetValue('ToastEnabled') }
    $globalEnabled = ($null -eq $toastEnabled) -or ($toastEnabled -eq 1)
} catch {
    $globalEnabled = $null
    $warnings.Add('Could not read the global notification preference.')
} finally {
    if ($null -ne $pushKey) { $pushKey.Close() }
}

# Typed arrays, not pipeline output, so that one sender or one warning still prints as an array.
[object[]]$senderArray = $senders.ToArray()
[string[]]$warningArray = $warnings.ToArray()
$snapshot = [ordered]@{
    capturedAt = [DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds()
    source = 'windows-registry'
    globalEnabled = $globalEnabled
    senders = $senderArray
    warnings = $warningArray
}
ConvertTo-Json -InputObject $snapshot -Depth 5 -Compress
