<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/admin.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\dashboardAnswers;
use function Quorix\Web\Admin\dashboardCards;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\view;

return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    return view('dashboard.html.twig', [
        'title' => 'Dashboard',
        'section' => 'dashboard',
        'cards' => dashboardCards(dashboardAnswers($app, $request, $operator), time()),
    ], $operator);
});
