<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\hostnamePage;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\serverFailure;
use function Quorix\Web\Admin\serverStatus;
use function Quorix\Web\Admin\textField;
use function Quorix\Web\Admin\view;

// The move itself; a failure is rolled back by the command and shown beside the form.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $typed = trim($request->field('hostname'));
    $moved = command($app, $request, $operator, ['server', 'setHostname', '--hostname=' . $typed]);
    $row = $moved->first('server');
    if (!$moved->success || $row === null) {
        return hostnamePage($app, $request, $operator, serverFailure($moved), $typed, serverStatus($moved));
    }
    return view('server/hostname_moved.html.twig', [
        'title' => 'Panels moved',
        'section' => 'server',
        'hostname' => textField($row, 'hostname'),
        'previous' => textField($row, 'previous_hostname'),
        'synced' => ($row['system_hostname_synced'] ?? false) === true,
    ], $operator);
});
