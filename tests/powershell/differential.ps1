# One batch of the differential run (see tests/powershell/run): each case's machine file is played
# once by the real script under this PowerShell and once by the stand-in program, and the two must
# end alike. Prints one line per disagreement and exits 1 when there was any.
param(
    [Parameter(Mandatory = $true)][string]$Root,
    [Parameter(Mandatory = $true)][string]$Build,
    [Parameter(Mandatory = $true)][string]$Work,
    [Parameter(Mandatory = $true)][string]$NativeLibrary,
    # The batch in which defining the script's name class fails; it runs only the cases that ask for it.
    [switch]$NameClassFails
)
$ErrorActionPreference = 'Stop'
# The scripts run as -Command runs them: without strict mode.
Set-StrictMode -Off

Add-Type -Path (Join-Path $PSScriptRoot 'Machine.cs')

# The script's [Microsoft.Win32.Registry] is ours: PowerShell looks a type name up in its built-in
# accelerators before the loaded assemblies, so an entry there shadows the framework's class for
# every script this process runs.
$accelerators = [psobject].Assembly.GetType('System.Management.Automation.TypeAccelerators')
$builtin = $accelerators.GetField('builtinTypeAccelerators', [Reflection.BindingFlags]'NonPublic,Static').GetValue($null)
$builtin['Microsoft.Win32.Registry'] = [QuillmereScriptTest.Registry]
if ((& ([scriptblock]::Create('[Microsoft.Win32.Registry]'))) -ne [QuillmereScriptTest.Registry]) {
    throw 'The registry stand-in is not what [Microsoft.Win32.Registry] names.'
}
[QuillmereScriptTest.IndirectStrings]::Install($NativeLibrary)

# Get-StartApps is a function on Windows too (the StartLayout module's); ours lists the machine's.
function global:Get-StartApps {
    [QuillmereScriptTest.Machine]::Current.StartApps()
}

if ($NameClassFails) {
    # A different class of the same name already added: the script's Add-Type then fails as on a
    # machine where compiling it fails, and the name it leaves has no Resolve.
    Add-Type -TypeDefinition 'public static class QuillmereDisplayNames { }'
}

$scriptTexts = @{
    inventory = [IO.File]::ReadAllText((Join-Path $Root 'native/src/backend/windows/scripts/inventory.ps1'))
    action = [IO.File]::ReadAllText((Join-Path $Root 'native/src/backend/windows/scripts/action.ps1'))
}
$scriptBlocks = @{
    inventory = [scriptblock]::Create($scriptTexts.inventory)
    action = [scriptblock]::Create($scriptTexts.action)
}
$standin = Join-Path $Build 'quillmere-powershell-standin'

. (Join-Path $PSScriptRoot 'cases.ps1')

function Get-UnixMilliseconds { [DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds() }

# What the stand-in does with the case: its exit, output, error output and machine file after.
function Invoke-Standin($case, [string]$systemRoot) {
    $start = New-Object System.Diagnostics.ProcessStartInfo $standin
    foreach ($argument in @('-NoLogo', '-NoProfile', '-NonInteractive', '-Command', $scriptTexts[$case.Script])) {
        $start.ArgumentList.Add($argument)
    }
    $start.UseShellExecute = $false
    $start.RedirectStandardOutput = $true
    $start.RedirectStandardError = $true
    $start.StandardOutputEncoding = [Text.UTF8Encoding]::new($false)
    $start.StandardErrorEncoding = [Text.UTF8Encoding]::new($false)
    $start.Environment['SystemRoot'] = $systemRoot
    if ($null -eq $case.Request) { [void]$start.Environment.Remove('QUILLMERE_REQUEST') } else { $start.Environment['QUILLMERE_REQUEST'] = $case.Request }
    $process = [Diagnostics.Process]::Start($start)
    $output = $process.StandardOutput.ReadToEndAsync()
    $errorOutput = $process.StandardError.ReadToEndAsync()
    $process.WaitForExit()
    $result = @{
        Ok = $process.ExitCode -eq 0
        Output = $output.Result.Trim()
        Error = $errorOutput.Result.Trim()
        State = [IO.File]::ReadAllText((Join-Path $systemRoot 'standin.json'))
    }
    $process.Dispose()
    return $result
}

# What the script does with the case, run in a scope of its own as -Command runs it: its printed
# text, or the error that ended it.
function Invoke-Script($case, $machine) {
    [QuillmereScriptTest.Machine]::Current = $machine
    $names = $machine.EnvironmentNames()
    foreach ($name in $names) { [Environment]::SetEnvironmentVariable($name, $machine.EnvironmentValue($name)) }
    if ($null -eq $case.Request) { Remove-Item Env:QUILLMERE_REQUEST -ErrorAction SilentlyContinue } else { $env:QUILLMERE_REQUEST = $case.Request }
    $savedPath = $env:PATH
    if ($case.Script -eq 'action') { $env:PATH = $(if ($machine.Fails('open')) { $noOpenerPath } else { $openerPath }) }
    $result = @{ Ok = $true; Output = $null; Error = $null; Before = Get-UnixMilliseconds }
    try {
        $result.Output = @(& $scriptBlocks[$case.Script])
    } catch {
        $result.Ok = $false
        $result.Error = $_
    } finally {
        $env:PATH = $savedPath
        foreach ($name in $names) { [Environment]::SetEnvironmentVariable($name, $null) }
    }
    $result.After = Get-UnixMilliseconds
    return $result
}

# Where the two must agree when both end with an error. A text the script throws itself is its
# whole error output under both PowerShells; PowerShell's own errors are laid out differently by
# 5.1 (as the stand-in writes them) and 7, so there the error id must match, and for a failed
# .NET call also the message.
function Compare-Errors($scriptError, [string]$standinText) {
    $lines = $standinText -split "`n"
    $idLine = $lines | Where-Object { $_ -match '^\s*\+ FullyQualifiedErrorId : ' } | Select-Object -First 1
    if ($null -eq $idLine) {
        if ($scriptError.Exception -isnot [Management.Automation.RuntimeException] -or
            $scriptError.Exception.Message -cne $standinText -or $scriptError.FullyQualifiedErrorId -cne $standinText) {
            return "the script ended with '$($scriptError.Exception.Message)' ($($scriptError.FullyQualifiedErrorId)), the stand-in with '$standinText'"
        }
        return $null
    }
    $standinId = ($idLine -replace '^\s*\+ FullyQualifiedErrorId : ', '').Trim()
    if ($scriptError.FullyQualifiedErrorId -cne $standinId) {
        return "the script's error is $($scriptError.FullyQualifiedErrorId) ('$($scriptError.Exception.Message)'), the stand-in's $standinId"
    }
    if ($standinText -match 'MethodInvocationException' -and $scriptError.Exception.Message -cne $lines[0].Trim()) {
        return "the script's error reads '$($scriptError.Exception.Message)', the stand-in's '$($lines[0].Trim())'"
    }
    return $null
}

function Compare-Case($case, $script, $standinRun, $machine) {
    $faults = New-Object 'System.Collections.Generic.List[string]'
    if ($script.Ok -and -not $standinRun.Ok) {
        $faults.Add("the script answered $($script.Output -join ' ') where the stand-in ended with: $($standinRun.Error)")
    } elseif (-not $script.Ok -and $standinRun.Ok) {
        $faults.Add("the script ended with '$($script.Error.Exception.Message)' ($($script.Error.FullyQualifiedErrorId)) where the stand-in answered $($standinRun.Output)")
    } elseif ($script.Ok) {
        if ($script.Output.Count -ne 1 -or $script.Output[0] -isnot [string]) {
            $faults.Add("the script printed $($script.Output.Count) objects, not one text")
        } else {
            $mine = [Text.Json.Nodes.JsonNode]::Parse($script.Output[0])
            $theirs = [Text.Json.Nodes.JsonNode]::Parse($standinRun.Output)
            if ($case.Script -eq 'inventory') {
                # Each side's own clock; the script's must be the time it ran.
                $capturedAt = $mine['capturedAt'].GetValue[long]()
                if ($capturedAt -lt $script.Before -or $capturedAt -gt $script.After) {
                    $faults.Add("capturedAt $capturedAt is not the time of the run ($($script.Before)..$($script.After))")
                }
                [void]$theirs['capturedAt'].GetValue[long]()
                $mine['capturedAt'] = 0
                $theirs['capturedAt'] = 0
            }
            $difference = [QuillmereScriptTest.Machine]::FirstDifference($mine, $theirs, $false, '$')
            if ($null -ne $difference) { $faults.Add("answers differ (script | stand-in) at $difference") }
        }
    } elseif (-not $case.ErrorsDiffer) {
        $errorFault = Compare-Errors $script.Error $standinRun.Error
        if ($null -ne $errorFault) { $faults.Add($errorFault) }
    }
    $difference = [QuillmereScriptTest.Machine]::FirstDifference([Text.Json.Nodes.JsonNode]::Parse($machine.RegistryText()),
        ([Text.Json.Nodes.JsonNode]::Parse($standinRun.State))['registry'], $true, 'registry')
    if ($null -ne $difference) { $faults.Add("the registries afterwards differ (script | stand-in) at $difference") }
    if ($machine.OpenKeys -ne 0) { $faults.Add("the script left $($machine.OpenKeys) registry key(s) open") }
    return $faults
}

# The action script's settings page: Start-Process hands "ms-settings:notifications" to the
# desktop's opener, which here only notes what it was given; with none on PATH, starting fails.
$openerPath = Join-Path $Work 'opener'
$noOpenerPath = Join-Path $Work 'no-opener'
$openedLog = Join-Path $Work 'opened.log'
New-Item -ItemType Directory -Force -Path $openerPath, $noOpenerPath | Out-Null
[IO.File]::WriteAllText((Join-Path $openerPath 'xdg-open'), "#!/bin/sh`nprintf '%s\n' `"`$*`" >> '$openedLog'`n")
& chmod +x (Join-Path $openerPath 'xdg-open')

# A running process with a name of ours, for the process checks (Get-Process lists this machine's
# processes); the machine files of those cases name it as their one running process.
$browser = $null
if (-not $NameClassFails) {
    $browserPath = Join-Path $Work $runningProcess
    New-Item -ItemType SymbolicLink -Force -Path $browserPath -Target (Get-Command sleep).Source | Out-Null
    $browser = [Diagnostics.Process]::Start($browserPath, '600')
}

$failures = 0
$ran = 0
$opens = 0
try {
    $number = 0
    foreach ($case in $cases) {
        $number++
        $classFails = $case.Machine.Contains('fail') -and @($case.Machine['fail']) -contains 'Add-Type'
        if ($classFails -ne [bool]$NameClassFails) { continue }
        $ran++
        $systemRoot = Join-Path $Work "case-$number/Windows"
        New-Item -ItemType Directory -Force -Path $systemRoot | Out-Null
        $stateText = ConvertTo-Json -InputObject $case.Machine -Depth 10 -Compress
        [IO.File]::WriteAllText((Join-Path $systemRoot 'standin.json'), $stateText)

        $machine = New-Object QuillmereScriptTest.Machine $stateText
        $script = Invoke-Script $case $machine
        $standinRun = Invoke-Standin $case $systemRoot
        if ($standinRun.Ok -and $standinRun.Output -ceq '{"opened":true}') { $opens++ }
        $faults = Compare-Case $case $script $standinRun $machine
        if ($faults.Count -gt 0) {
            $failures++
            Write-Host "FAIL $($case.Name) ($($case.Script)):"
            foreach ($fault in $faults) { Write-Host "    $fault" }
        }
    }
} finally {
    if ($null -ne $browser) { $browser.Kill(); $browser.Dispose() }
}

if ($opens -gt 0) {
    # The opener runs on its own; give it time to note its calls (it needs milliseconds).
    $deadline = [DateTime]::UtcNow.AddSeconds(30)
    while ([DateTime]::UtcNow -lt $deadline -and @(Get-Content $openedLog -ErrorAction SilentlyContinue).Count -lt $opens) {
        Start-Sleep -Milliseconds 100
    }
    $opened = @(Get-Content $openedLog -ErrorAction SilentlyContinue)
    if ($opened.Count -ne $opens -or @($opened | Where-Object { $_ -cne 'ms-settings:notifications' }).Count -ne 0) {
        $failures++
        Write-Host "FAIL the settings page: $opens opening(s) expected, the opener was given: $($opened -join ', ')"
    }
}

$batch = $(if ($NameClassFails) { 'name class failing' } else { 'main' })
Write-Host "$batch batch: $ran cases, $failures failed"
if ($ran -eq 0) { exit 1 }
exit $(if ($failures -eq 0) { 0 } else { 1 })
