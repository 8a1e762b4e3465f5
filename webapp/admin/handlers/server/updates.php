<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\serverFailure;
use function Quorix\Web\Admin\textField;
use function Quorix\Web\Admin\view;

// The running version against the release server's latest.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $check = command($app, $request, $operator, ['update', 'check']);
    $row = $check->first('update');
    return view('server/updates.html.twig', [
        'title' => 'Updates',
        'section' => 'server',
        'checked' => $check->success && $row !== null,
        'available' => ($row['available'] ?? false) === true,
        'current' => textField($row, 'current_version'),
        'latest' => textField($row, 'latest_version'),
        'date' => textField($row, 'date'),
        'changes' => textField($row, 'changes'),
        'error' => $check->success ? null : serverFailure($check),
    ], $operator, $check->success ? 200 : 502);
});
