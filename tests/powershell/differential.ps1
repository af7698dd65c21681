# The differential run (see tests/powershell/run): each case's machine file is played once by the
# real script under PowerShell 7 and once by the stand-in program, both started the way the app
# starts powershell.exe and both read by the app's own runner code (build/quillmere-script-run),
# and the two must end alike. Prints one line per disagreement and exits 1 when there was any.
param(
    [Parameter(Mandatory = $true)][string]$Root,
    [Parameter(Mandatory = $true)][string]$Build,
    [Parameter(Mandatory = $true)][string]$Work,
    [Parameter(Mandatory = $true)][string]$NativeLibrary,
    # Cases run side by side, each one PowerShell and one stand-in at a time.
    [int]$Parallel = 4,
    # Only the cases whose name matches this pattern (all by default).
    [string]$Only = ''
)
$ErrorActionPreference = 'Stop'
Set-StrictMode -Off

# The replacements and the startup hook that loads them into every PowerShell of the cases; this
# process uses only the assembly's JSON comparison.
$hook = Join-Path $Work 'quillmere-windows-standin.dll'
Add-Type -Path (Join-Path $PSScriptRoot 'Machine.cs') -OutputAssembly $hook -OutputType Library
Add-Type -Path $hook

# Windows PowerShell on the cases' machines: this PowerShell's own program, given the runner's
# arguments unchanged. What it needs in its environment before the script runs: the hook, the
# SHLoadIndirectString library, the StartLayout module, a console code page that is not UTF-8 (as
# Windows PowerShell 5.1 writes in the OEM code page until the script sets UTF-8), and plain error
# text without colour escapes.
$pwshProgram = Join-Path $PSHOME 'pwsh'
$dotnetRoot = Split-Path (Split-Path (Split-Path ([Runtime.InteropServices.RuntimeEnvironment]::GetRuntimeDirectory())))
$modules = Join-Path $PSScriptRoot 'modules'
$windowsPowerShell = Join-Path $Work 'powershell.exe'
[IO.File]::WriteAllText($windowsPowerShell, @"
#!/bin/sh
export DOTNET_STARTUP_HOOKS='$hook' DOTNET_ROOT='$dotnetRoot' QUILLMERE_TEST_SHLWAPI='$NativeLibrary' PSModulePath='$modules'
export LC_ALL=en_US.ISO-8859-1 NO_COLOR=1
exec '$pwshProgram' "`$@"
"@)
& chmod +x $windowsPowerShell
$standin = Join-Path $Build 'quillmere-powershell-standin'
$scriptRun = Join-Path $Build 'quillmere-script-run'

. (Join-Path $PSScriptRoot 'cases.ps1')

function Get-UnixMilliseconds { [DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds() }

# A stand-in machine whose powershell.exe is the given program, with the case's machine file.
function New-MachineFolder([string]$Folder, [string]$Program, [string]$StateText) {
    $systemRoot = Join-Path $Folder 'Windows'
    $programFolder = Join-Path $systemRoot 'System32/WindowsPowerShell/v1.0'
    New-Item -ItemType Directory -Force -Path $programFolder | Out-Null
    New-Item -ItemType SymbolicLink -Path (Join-Path $programFolder 'powershell.exe') -Target $Program | Out-Null
    [IO.File]::WriteAllText((Join-Path $systemRoot 'standin.json'), $StateText)
    return $systemRoot
}

# Whether the runner could send the request: a JSON text. The others (empty, or not JSON) are
# put into the variable as they are, to show what the scripts make of a text the runner never sends.
function Test-JsonRequest([string]$text) {
    try {
        [void][Text.Json.JsonDocument]::Parse($text)
        return $true
    } catch {
        return $false
    }
}

# Runs the case's script through the runner on one machine; the process, still running. The
# request goes through the runner's own code, which writes it into QUILLMERE_REQUEST; none is
# inherited from here.
function Start-Run($case, [string]$systemRoot, [string]$path) {
    $start = New-Object System.Diagnostics.ProcessStartInfo $scriptRun
    $start.ArgumentList.Add($case.Script)
    if ($null -ne $case.Request) {
        $start.ArgumentList.Add($(if (Test-JsonRequest $case.Request) { '--request' } else { '--request-text' }))
        $start.ArgumentList.Add($case.Request)
    }
    $start.UseShellExecute = $false
    $start.RedirectStandardOutput = $true
    $start.RedirectStandardError = $true
    $start.StandardOutputEncoding = [Text.UTF8Encoding]::new($false)
    $start.StandardErrorEncoding = [Text.UTF8Encoding]::new($false)
    $start.Environment['SystemRoot'] = $systemRoot
    $start.Environment['PATH'] = $path
    [void]$start.Environment.Remove('QUILLMERE_REQUEST')
    $process = [Diagnostics.Process]::Start($start)
    return @{ Process = $process; Output = $process.StandardOutput.ReadToEndAsync(); Error = $process.StandardError.ReadToEndAsync(); SystemRoot = $systemRoot }
}

# How the run ended, as the runner read it, and the machine file after it.
function Complete-Run($run) {
    $run.Process.WaitForExit()
    $line = $run.Output.Result.Trim()
    if ($run.Process.ExitCode -ne 0 -or $line.Length -eq 0) { throw "quillmere-script-run failed: $($run.Error.Result)" }
    $run.Process.Dispose()
    $result = ConvertFrom-Json -InputObject $line -AsHashtable
    $result.State = [IO.File]::ReadAllText((Join-Path $run.SystemRoot 'standin.json'))
    $reportFile = Join-Path $run.SystemRoot 'script-report.json'
    $result.Report = $(if (Test-Path $reportFile) { ConvertFrom-Json -InputObject ([IO.File]::ReadAllText($reportFile)) -AsHashtable })
    return $result
}

function Describe-Run($run) {
    $text = $(if ($run.stop -eq 'answered') { "answered $($run.output.Trim())" } else { "$($run.stop): $($run.text)" })
    if ($text.Length -gt 600) { $text = $text.Substring(0, 600) + '...' }
    return $text
}

function Get-ErrorId([string]$text) {
    $line = $text -split "`n" | Where-Object { $_ -match '^\s*\+ FullyQualifiedErrorId : ' } | Select-Object -First 1
    if ($null -eq $line) { return $null }
    return ($line -replace '^\s*\+ FullyQualifiedErrorId : ', '').Trim()
}

# Where the two must agree when both end with an error. A text the script throws is its whole
# error output on the stand-in and the first line and error id under PowerShell; PowerShell's own
# errors must agree by error id and, unless the case says that 5.1 and 7 word them differently, by
# their first line ("Cmdlet : message", or the failed .NET call with its message).
function Compare-Errors($case, [string]$scriptText, [string]$standinText) {
    $scriptFirst = ($scriptText -split "`n")[0].Trim()
    $scriptId = Get-ErrorId $scriptText
    $standinId = Get-ErrorId $standinText
    if ($null -eq $standinId) {
        if ($scriptFirst -cne $standinText -or $scriptId -cne $standinText) {
            return "the script ended with '$scriptFirst' ($scriptId), the stand-in with '$standinText'"
        }
        return $null
    }
    if ($scriptId -cne $standinId) {
        return "the script's error is $scriptId ('$scriptFirst'), the stand-in's $standinId"
    }
    $standinFirst = ($standinText -split "`n")[0].Trim()
    if (-not $case.WordingDiffers -and $scriptFirst -cne $standinFirst) {
        return "the script's error reads '$scriptFirst', the stand-in's '$standinFirst'"
    }
    return $null
}

# Whether PowerShell was given the case's request: the same JSON value, the same text where the
# runner could not send it, or no variable at all.
function Test-RequestArrived($case, $given) {
    if ($null -eq $case.Request -or $null -eq $given) { return ($null -eq $case.Request) -and ($null -eq $given) }
    if (-not (Test-JsonRequest $case.Request)) { return $given -ceq $case.Request }
    if (-not (Test-JsonRequest $given)) { return $false }
    return [QuillmereScriptTest.Machine]::Canonical($given, $true) -ceq [QuillmereScriptTest.Machine]::Canonical($case.Request, $true)
}

function Compare-Case($case, $script, $standinRun) {
    $faults = New-Object 'System.Collections.Generic.List[string]'
    $ended = @('answered', 'script_failed')
    if ($script.stop -notin $ended -or $standinRun.stop -notin $ended -or $script.stop -ne $standinRun.stop) {
        $faults.Add("the script $(Describe-Run $script) where the stand-in $(Describe-Run $standinRun)")
    } elseif ($script.stop -eq 'answered') {
        # The printed texts, parsed again here so that the member order counts too.
        $mine = [Text.Json.Nodes.JsonNode]::Parse($script.output)
        $theirs = [Text.Json.Nodes.JsonNode]::Parse($standinRun.output)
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
    } elseif (-not $case.ErrorsDiffer) {
        $errorFault = Compare-Errors $case $script.text $standinRun.text
        if ($null -ne $errorFault) { $faults.Add($errorFault) }
    }
    $difference = [QuillmereScriptTest.Machine]::FirstDifference(([Text.Json.Nodes.JsonNode]::Parse($script.State))['registry'],
        ([Text.Json.Nodes.JsonNode]::Parse($standinRun.State))['registry'], $true, 'registry')
    if ($null -ne $difference) { $faults.Add("the registries afterwards differ (script | stand-in) at $difference") }
    if ($null -eq $script.Report) {
        $faults.Add('PowerShell ended without the machine''s report (was the startup hook loaded?)')
    } else {
        if (-not (Test-RequestArrived $case $script.Report.request)) {
            $faults.Add("PowerShell was given the request $(ConvertTo-Json -InputObject $script.Report.request -Compress), not $(ConvertTo-Json -InputObject $case.Request -Compress)")
        }
        if ($script.Report.openKeys -ne 0) { $faults.Add("the script left $($script.Report.openKeys) registry key(s) open") }
        if ($case.Script -eq 'inventory' -and $script.Report.writableOpens.Count -gt 0) {
            $opened = @($script.Report.writableOpens)
            $faults.Add("the inventory opened $($opened.Count) key(s) for writing: $(($opened | Select-Object -First 3) -join ', ')")
        }
    }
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

# The running process of the process checks (Get-Process lists this machine's processes), under
# this run's own name: cat, reading a pipe of ours, so that it lives until the case closes the
# pipe, and ends with this run however it ends. Each case whose machine file lists it gets its own,
# started before either run of the case and ended after both.
$browserPath = Join-Path $Work $runningProcess
$cat = (Get-Command -CommandType Application cat | Select-Object -First 1).Source
New-Item -ItemType SymbolicLink -Force -Path $browserPath -Target $cat | Out-Null

function Start-Browser($case) {
    if (@($case.Machine['processes']) -notcontains $runningProcess) { return $null }
    $start = New-Object System.Diagnostics.ProcessStartInfo $browserPath
    $start.UseShellExecute = $false
    $start.RedirectStandardInput = $true
    return [Diagnostics.Process]::Start($start)
}

function Stop-Browser($browser) {
    if ($null -eq $browser) { return }
    $browser.StandardInput.Close()
    $browser.WaitForExit()
    $browser.Dispose()
}

$failures = 0
$opens = 0
$pending = New-Object 'System.Collections.Generic.Queue[object]'
$number = 0
foreach ($case in $cases) {
    $number++
    if ($case.Name -match $Only) { $pending.Enqueue(@{ Number = $number; Case = $case }) }
}
$selected = $pending.Count
$running = New-Object 'System.Collections.Generic.List[object]'
try {
    while ($pending.Count -gt 0 -or $running.Count -gt 0) {
        while ($pending.Count -gt 0 -and $running.Count -lt $Parallel) {
            $job = $pending.Dequeue()
            $case = $job.Case
            $stateText = ConvertTo-Json -InputObject $case.Machine -Depth 10 -Compress
            $folder = Join-Path $Work "case-$($job.Number)"
            $path = $env:PATH
            if ($case.Script -eq 'action') {
                $path = $(if (@($case.Machine['fail']) -contains 'open') { $noOpenerPath } else { $openerPath })
            }
            $job.Browser = Start-Browser $case
            $job.Before = Get-UnixMilliseconds
            $job.Script = Start-Run $case (New-MachineFolder (Join-Path $folder 'script') $windowsPowerShell $stateText) $path
            $job.Standin = Start-Run $case (New-MachineFolder (Join-Path $folder 'standin') $standin $stateText) $path
            $running.Add($job)
        }
        $finished = $running | Where-Object { $_.Script.Process.HasExited -and $_.Standin.Process.HasExited } | Select-Object -First 1
        if ($null -eq $finished) {
            Start-Sleep -Milliseconds 20
            continue
        }
        [void]$running.Remove($finished)
        $after = Get-UnixMilliseconds
        $script = Complete-Run $finished.Script
        $script.Before = $finished.Before
        $script.After = $after
        $standinRun = Complete-Run $finished.Standin
        Stop-Browser $finished.Browser
        if ($standinRun.stop -eq 'answered' -and $standinRun.output.Trim() -ceq '{"opened":true}') { $opens++ }
        $faults = Compare-Case $finished.Case $script $standinRun
        if ($faults.Count -gt 0) {
            $failures++
            Write-Host "FAIL $($finished.Case.Name) ($($finished.Case.Script)):"
            foreach ($fault in $faults) { Write-Host "    $fault" }
        }
    }
} finally {
    foreach ($job in $running) { Stop-Browser $job.Browser }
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

Write-Host "$selected cases, $failures failed"
if ($selected -eq 0) { exit 1 }
exit $(if ($failures -eq 0) { 0 } else { 1 })
