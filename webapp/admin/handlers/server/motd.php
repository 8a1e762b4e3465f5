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

// The message shown to customers.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $motd = command($app, $request, $operator, ['motd', 'get']);
    return view('server/motd.html.twig', [
        'title' => 'Message of the day',
        'section' => 'server',
        'text' => textField($motd->first('motd'), 'text'),
        'refusal' => $motd->success ? null : serverFailure($motd),
    ], $operator, $motd->success ? 200 : 500);
});
