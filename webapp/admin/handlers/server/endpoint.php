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

// The public address written into every device's configuration.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $settings = command($app, $request, $operator, ['settings', 'get']);
    return view('server/endpoint.html.twig', [
        'title' => 'Endpoint',
        'section' => 'server',
        'endpoint' => textField($settings->first('settings'), 'endpoint'),
        'refusal' => $settings->success ? null : serverFailure($settings),
    ], $operator, $settings->success ? 200 : 500);
});
